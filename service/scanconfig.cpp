#include "websocketoperation.h"

#include "configsetting.h"
#include "serverlog.h"
#include "serviceconfig.h"

#include <QMutexLocker>

#include <climits>

namespace
{
// The largest number of digits a file number is padded to.
constexpr int maxNumberWidth = 10;
} // namespace

void WebSocketOperation::ReadScanConfig()
{
    QString value;
    settings->readInit("Scanner", "ImgPath", value);
    config->ImgPath = value.isEmpty() ? tempImageDir : value;
    settings->readInit("Scanner", "Prefix", value);
    config->Prefix = value;
    settings->readInit("Scanner", "ImageFormat", value);
    config->ImageFormat = value.isEmpty() ? QString("tiff") : value;
    // A number out of its range is ignored: numbering goes on from the defaults, and never
    // overwrites a file, since taken numbers are skipped. One past the highest number is what
    // is stored once every number has been used: jobs then keep failing with status 11.
    config->ScanCount = 1;
    settings->readInit("Scanner", "ScanCount", value);
    if (!value.isEmpty()) {
        if (const auto count = BoundedNumber("ScanCount", value, 0, RunningNumber::max + 1))
            config->ScanCount = numbering.next = *count;
    }
    config->ScanMinCountSize = 4;
    settings->readInit("Scanner", "ScanMinCountSize", value);
    if (!value.isEmpty()) {
        if (const auto width = BoundedNumber("ScanMinCountSize", value, 0, maxNumberWidth))
            config->ScanMinCountSize = numbering.width = *width;
    }
}

std::optional<int> WebSocketOperation::BoundedNumber(const QString &key, const QString &text,
                                                     int low, int high)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (ok && value >= low && value <= high)
        return int(value);
    if (log)
        log->Write("INFO", QString("\"%1\" ignored: \"%2\" is not a whole number from %3 to %4")
                               .arg(key, text.left(64))
                               .arg(low)
                               .arg(high));
    return std::nullopt;
}

bool WebSocketOperation::IsSafeOutput(const QString &folder, const QString &prefix)
{
    const bool safeFolder =
        !folder.contains(QChar(0)) && !folder.contains('\n') && !folder.contains('\r');
    const bool safePrefix = !prefix.contains('/') && !prefix.contains(QChar(0)) &&
                            prefix != QLatin1String(".") && prefix != QLatin1String("..");
    return safeFolder && safePrefix;
}

// Writes through an object of its own, released at the end so the keys are on disk when the
// job starts: the service is normally ended by a signal, which never flushes pending writes.
void WebSocketOperation::SaveScanConfig()
{
    {
        ConfigSetting file(configDir + "/Config.ini");
        file.writeInit("Scanner", "Prefix", config->Prefix);
        file.writeInit("Scanner", "ImgPath", config->ImgPath);
        file.writeInit("Scanner", "ImageFormat", config->ImageFormat);
        file.writeInit("Scanner", "ScanMinCountSize", QString::number(config->ScanMinCountSize));
    }
    // The stored number never falls behind the running one, or a restart would reuse numbers.
    // Written whatever was stored before, so a hand-edited file is set right at every job.
    {
        QMutexLocker lock(&scanCountMutex);
        storedScanCount = -1;
    }
    WriteScanCount(qMax(config->ScanCount, numbering.next));
}

// Keeps "ScanCount" at the running number on disk, so a restart never reuses a number. The
// service is normally ended by a signal, which flushes nothing: a settings object of its own
// writes the key out when it is released.
void WebSocketOperation::StoreRunningNumber()
{
    config->ScanCount = numbering.next;
    WriteScanCount(numbering.next);
}

void WebSocketOperation::WriteScanCount(int value)
{
    QMutexLocker lock(&scanCountMutex);
    StoreScanCount(qMax(value, claimedNumber));
}

// Each write waits for the disk: a value this process stored last (a page file's number is
// stored when it is claimed, and again once the page is taken) is not written again.
void WebSocketOperation::StoreScanCount(int value)
{
    if (value == storedScanCount)
        return;
    ConfigSetting file(configDir + "/Config.ini");
    file.writeInit("Scanner", "ScanCount", QString::number(value));
    storedScanCount = value;
}

void WebSocketOperation::ReleaseClaimedNumbers()
{
    {
        QMutexLocker lock(&scanCountMutex);
        const bool unused = claimedNumber > numbering.next;
        claimedNumber = 0;
        if (!unused)
            return;
    }
    WriteScanCount(qMax(config->ScanCount, numbering.next));
}

void WebSocketOperation::ClaimNumber(int number)
{
    QMutexLocker lock(&scanCountMutex);
    if (number < claimedNumber)
        return;
    claimedNumber = number < INT_MAX ? number + 1 : INT_MAX;
    StoreScanCount(claimedNumber);
}

// The job keys reach the configuration at once; the option keys stay in the record for the
// scan job, and for later CSCANs that send no settings of their own. Numbers out of their
// range are ignored (the running and stored values stay), so no message can break numbering.
bool WebSocketOperation::ParseCustomScanJsonOptions(const QString &customJson)
{
    ClientSettings client = ClientSettings::Parse(customJson);
    if (!IsSafeOutput(client.filePath.value_or(QString()), client.filePrefix.value_or(QString()))) {
        if (log)
            log->Write("INFO", "CSCAN refused: its \"filepath\" or \"fileprefix\" could "
                               "lead outside the output folder");
        return false;
    }
    customScan = std::move(client);
    if (customScan.filePath)
        config->ImgPath = customScan.filePath->isEmpty() ? tempImageDir : *customScan.filePath;
    if (customScan.filePrefix)
        config->Prefix = *customScan.filePrefix;
    if (customScan.fileType)
        config->ImageFormat = ClientSettings::ImageFormatOf(*customScan.fileType);
    if (customScan.scanCount) {
        if (const auto count =
                BoundedNumber("scancount", *customScan.scanCount, 0, RunningNumber::max))
            config->ScanCount = *count;
    }
    if (customScan.scanMinCountSize) {
        if (const auto width =
                BoundedNumber("scanmincountsize", *customScan.scanMinCountSize, 0, maxNumberWidth))
            config->ScanMinCountSize = *width;
    }
    if (customScan.deleteFilesBeforeScan)
        deleteFilesBeforeScan = customScan.deleteFilesBeforeScan->toInt() != 0;
    if (customScan.showBase64)
        showBase64 = customScan.showBase64->toInt() != 0;
    // Off unless these settings ask for it: a client that never sends it keeps today's replies.
    pageReplies = customScan.pageReplies && customScan.pageReplies->toInt() != 0;
    return true;
}
