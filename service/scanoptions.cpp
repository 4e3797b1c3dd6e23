#include "websocketoperation.h"

#include "sanescan.h"
#include "serviceconfig.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace
{
// Names of the output formats by the client's "filetype" number; anything else is "tiff".
QString imageFormatOf(int fileType)
{
    static const char *const names[] = {"tiff", "pnm", "jpg", "png", "pdf", "mulpdf", "multiff"};
    if (fileType < 1 || fileType > 7)
        return QStringLiteral("tiff");
    return QLatin1String(names[fileType - 1]);
}

// A setting's text: only a JSON string carries one. Text with an embedded NUL counts as empty,
// as it does for option values: it would name a different file or folder than the one shown.
QString settingText(const QJsonValue &value)
{
    if (!value.isString())
        return QString();
    const QString text = value.toString();
    return text.contains(QChar(0)) ? QString() : text;
}
} // namespace

void WebSocketOperation::GetScanOptions(const QString &scannerName)
{
    if (scannerName.isEmpty()) {
        SendCode(1004);
        return;
    }
    try {
        currentOptions.clear();
        if (scannerOptionsCache.contains(scannerName)) {
            currentOptions = scannerOptionsCache.value(scannerName);
        } else {
            lastStatus = scanner->OpenDevice(scannerName);
            if (lastStatus != 0) {
                SendStatus(lastStatus);
                return;
            }
            currentOptions = scanner->GetAllOptions();
            scanner->CloseDevice();
        }
        RetMsg reply;
        reply.Cmd = "SOPT";
        reply.Code = 2006;
        reply.Msg = GetCustomMsg(2006);
        reply.Data = scannerOption.WriteJson(currentOptions);
        reply.DataType = RetMsgJSONDATA;
        SendMsg(reply);
    } catch (...) {
        SendCode(1002);
        Rule::instance()->SetStatus(false);
    }
}

// Applies the job keys of the client's custom settings; option keys are read by the scan job.
void WebSocketOperation::ParseCustomScanJsonOptions(const QString &customJson)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(customJson.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString &key = it.key();
        const QString text = settingText(it.value());
        if (key == QLatin1String("filepath"))
            config->ImgPath = text.isEmpty() ? tempImageDir : text;
        else if (key == QLatin1String("fileprefix"))
            config->Prefix = text;
        else if (key == QLatin1String("filetype"))
            config->ImageFormat = imageFormatOf(text.toInt());
        else if (key == QLatin1String("scancount"))
            config->ScanCount = text.toInt();
        else if (key == QLatin1String("scanmincountsize"))
            config->ScanMinCountSize = text.toInt();
        else if (key == QLatin1String("deletefilesbeforescan"))
            deleteFilesBeforeScan = text.toInt() != 0;
        else if (key == QLatin1String("showbase64"))
            showBase64 = text.toInt() != 0;
    }
}

void WebSocketOperation::SetScanOptionsFromClient(const QVector<QPair<QString, QString>> &settings)
{
    for (const auto &setting : settings)
        scanner->SetOption(setting.first, setting.second);
}

// Reads every listed scanner's options; the first scanner that cannot be opened ends the reading.
void WebSocketOperation::GetAllScannerWithOptions()
{
    for (const QString &name : qAsConst(devices)) {
        lastStatus = scanner->OpenDevice(name);
        if (lastStatus != 0)
            return;
        const QHash<QString, Opt_Result> options = scanner->GetAllOptions();
        scanner->CloseDevice();
        scannerOptionsCache.insert(name, options);
    }
}

void WebSocketOperation::LoadAllScannersOptions()
{
    GetAllScannerWithOptions();
    scannerOption.SetAllScannerOptions(scannerOptionsCache);
}
