#include "websocketoperation.h"

#include "configsetting.h"
#include "sanescan.h"
#include "serviceconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

void WebSocketOperation::ScanImage(const QString &deviceName)
{
    try {
        RunScanJob(deviceName);
    } catch (...) {
        scanner->CloseDevice();
        SendCode(1008);
        Rule::instance()->SetStatus(false);
    }
}

void WebSocketOperation::RunScanJob(const QString &deviceName)
{
    if (deviceName.isEmpty()) {
        SendCode(1004);
        return;
    }
    // The output folder is created rooted at "/" even for a relative text; the pages must go
    // to that same folder, not to one relative to the service's working directory.
    if (QDir::isRelativePath(config->ImgPath))
        config->ImgPath.prepend('/');
    if (!CreateMultiDir(config->ImgPath)) {
        SendCode(1007);
        return;
    }
    AddServedFolder(config->ImgPath);
    scannerOption.SetCurrentOptionNames(deviceName);
    const QHash<QString, QString> optionSettings = scannerOption.GetOptionFromJson(customScanJson);

    scannedFiles.clear();
    lastStatus = 0;
    flatbedJob = mulPdfMode = pdfMode = mulTiffMode = false;
    SaveScanConfig();
    ClearDirectory(imageDir);
    ClearDirectory(tempImageDir);
    // The request to delete is one-shot: it is used by this job whether or not it scans.
    const bool deleteOutputs = deleteFilesBeforeScan;
    deleteFilesBeforeScan = false;
    const QString pagePrefix = PreparePageFolder();

    lastStatus = scanner->OpenDevice(deviceName);
    if (lastStatus != 0) {
        SendStatus(lastStatus);
        return;
    }
    SetScanOptionsFromClient(scannerOption.OrganizeOptions(deviceName, optionSettings));
    flatbedJob = scannerOption.isFlatbed;
    if (!clientGone.load()) {
        // Only a scanner that could be opened may cost the client's earlier files.
        if (deleteOutputs)
            RemoveScanOutputs(config->ImgPath);
        lastStatus =
            scanner->Scan(pagePrefix, jobFormat, startNumber, numberWidth, flatbedJob, false);
    }
    scanner->CloseDevice();
    // The page replies and numbering of this job are complete before anything is decided.
    WaitForPageNotifications();

    if (lastStatus != 0) {
        SendStatus(lastStatus);
        return;
    }
    if (clientGone.load())
        return;
    if (scannedFiles.isEmpty()) {
        mulPdfMode = pdfMode = mulTiffMode = false;
    } else if (mulPdfMode || mulTiffMode) {
        if (!(mulPdfMode ? SaveMultiPagePdf() : SaveMultiPageTiff())) {
            SendCode(1008);
            return;
        }
        ++startNumber;
        StoreRunningNumber();
    }
    EndProcessScan();
}

// Chooses the job mode from ImageFormat; returns the path prefix the pages are written to.
QString WebSocketOperation::PreparePageFolder()
{
    mulPdfPath.clear();
    mulTiffPath.clear();
    const QString &format = config->ImageFormat;
    mulPdfMode = format == "mulpdf";
    pdfMode = format == "pdf";
    mulTiffMode = format == "multiff";
    if (mulPdfMode || pdfMode || mulTiffMode) {
        jobFormat = "tiff";
        return imageDir + "/" + config->Prefix;
    }
    jobFormat = format;
    return config->ImgPath + "/" + config->Prefix;
}

// Page notifications are queued to the main thread; a blocking call queued behind them
// returns once every one of them has been handled.
void WebSocketOperation::WaitForPageNotifications()
{
    if (QThread::currentThread() == thread())
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    else
        QMetaObject::invokeMethod(
            this, [] {}, Qt::BlockingQueuedConnection);
}

// Keeps "ScanCount" at the running number on disk, so a restart never reuses a number. The
// service is normally ended by a signal, which flushes nothing: a settings object of its own
// writes the key out when it is released.
void WebSocketOperation::StoreRunningNumber()
{
    config->ScanCount = startNumber;
    ConfigSetting file(configDir + "/Config.ini");
    file.writeInit("Scanner", "ScanCount", QString::number(startNumber));
}

void WebSocketOperation::OnScanOneImageDone(const QString &imgPath)
{
    const bool documentMode = mulPdfMode || pdfMode || mulTiffMode;
    if (clientGone.load()) {
        // Nobody to answer, and the batch is to end; a page file in the output folder still
        // keeps its number.
        scanner->CancelScan(true);
        if (!documentMode) {
            ++startNumber;
            StoreRunningNumber();
        }
        return;
    }
    scannedFiles.append(imgPath);
    if (mulPdfMode || mulTiffMode)
        return;
    QString path = imgPath;
    if (pdfMode) {
        path = SaveSiglePagePdf(imgPath);
        if (path.isEmpty()) {
            SendCode(1008);
            return;
        }
    }
    ++startNumber;
    // The reply goes out first: storing the number waits for the disk.
    SendPageReply(path);
    StoreRunningNumber();
}

void WebSocketOperation::SendPageReply(const QString &path)
{
    RetMsg reply;
    reply.Cmd = "SSCANONE";
    reply.Code = 2002;
    reply.Msg = GetCustomMsg(2002);
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (!showBase64) {
        reply.Data = suffix + "|" + path;
        reply.DataType = RetMsgSTRDATA;
    } else {
        QString base64;
        ConvertToBase64(path, base64);
        const QJsonObject image{{"ImagePath", path}, {"Base64Data", base64}};
        reply.Data =
            suffix + "|" +
            QString::fromLatin1(QJsonDocument(image).toJson(QJsonDocument::Compact).toBase64());
        reply.DataType = RetMsgBase64DATA;
    }
    SendMsg(reply);
}

void WebSocketOperation::OnScanAllImageDone() {}

void WebSocketOperation::EndProcessScan()
{
    RetMsg reply;
    if (mulPdfMode || mulTiffMode) {
        reply.Cmd = "SSCANMUL";
        reply.Code = 2003;
        reply.Data = mulPdfMode ? "pdf|" + mulPdfPath : "tiff|" + mulTiffPath;
        reply.DataType = RetMsgSTRDATA;
    } else {
        reply.Cmd = "SSCANALL";
        reply.Code = 2004;
    }
    reply.Msg = GetCustomMsg(reply.Code);
    SendMsg(reply);
}
