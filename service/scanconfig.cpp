#include "websocketoperation.h"

#include "configsetting.h"
#include "serviceconfig.h"

void WebSocketOperation::ReadScanConfig()
{
    QString value;
    settings->readInit("Scanner", "ImgPath", value);
    config->ImgPath = value.isEmpty() ? tempImageDir : value;
    settings->readInit("Scanner", "Prefix", value);
    config->Prefix = value;
    settings->readInit("Scanner", "ImageFormat", value);
    config->ImageFormat = value.isEmpty() ? QString("tiff") : value;
    settings->readInit("Scanner", "ScanCount", value);
    if (value.isEmpty())
        config->ScanCount = 1;
    else
        config->ScanCount = numbering.next = value.toInt();
    settings->readInit("Scanner", "ScanMinCountSize", value);
    if (value.isEmpty())
        config->ScanMinCountSize = 4;
    else
        config->ScanMinCountSize = numbering.width = value.toInt();
}

// Writes through an object of its own, released at the end so the keys are on disk when the
// job starts: the service is normally ended by a signal, which never flushes pending writes.
void WebSocketOperation::SaveScanConfig()
{
    ConfigSetting file(configDir + "/Config.ini");
    file.writeInit("Scanner", "Prefix", config->Prefix);
    // The stored number never falls behind the running one, or a restart would reuse numbers.
    file.writeInit("Scanner", "ScanCount",
                   QString::number(qMax(config->ScanCount, numbering.next)));
    file.writeInit("Scanner", "ImgPath", config->ImgPath);
    file.writeInit("Scanner", "ImageFormat", config->ImageFormat);
    file.writeInit("Scanner", "ScanMinCountSize", QString::number(config->ScanMinCountSize));
}

// Keeps "ScanCount" at the running number on disk, so a restart never reuses a number. The
// service is normally ended by a signal, which flushes nothing: a settings object of its own
// writes the key out when it is released.
void WebSocketOperation::StoreRunningNumber()
{
    config->ScanCount = numbering.next;
    ConfigSetting file(configDir + "/Config.ini");
    file.writeInit("Scanner", "ScanCount", QString::number(numbering.next));
}

// The job keys reach the configuration at once; the option keys stay in the record for the
// scan job, and for later CSCANs that send no settings of their own.
void WebSocketOperation::ParseCustomScanJsonOptions(const QString &customJson)
{
    customScan = ClientSettings::Parse(customJson);
    if (customScan.filePath)
        config->ImgPath = customScan.filePath->isEmpty() ? tempImageDir : *customScan.filePath;
    if (customScan.filePrefix)
        config->Prefix = *customScan.filePrefix;
    if (customScan.fileType)
        config->ImageFormat = ClientSettings::ImageFormatOf(*customScan.fileType);
    if (customScan.scanCount)
        config->ScanCount = customScan.scanCount->toInt();
    if (customScan.scanMinCountSize)
        config->ScanMinCountSize = customScan.scanMinCountSize->toInt();
    if (customScan.deleteFilesBeforeScan)
        deleteFilesBeforeScan = customScan.deleteFilesBeforeScan->toInt() != 0;
    if (customScan.showBase64)
        showBase64 = customScan.showBase64->toInt() != 0;
    // Off unless these settings ask for it: a client that never sends it keeps today's replies.
    pageReplies = customScan.pageReplies && customScan.pageReplies->toInt() != 0;
}
