#include "websocketoperation.h"

#include "serviceconfig.h"

#include <QJsonDocument>
#include <QJsonObject>

void WebSocketOperation::ParseCustomScanJsonOptions(const QString &customJson)
{
    static const QStringList formats = {"tiff", "pnm", "jpg", "png", "pdf", "mulpdf", "multiff"};
    const QJsonObject object = QJsonDocument::fromJson(customJson.toUtf8()).object();
    // Every value is read as text; other JSON types count as empty text.
    auto text = [&object](const char *key) { return object.value(key).toString(); };
    if (object.contains("filepath")) {
        const QString path = text("filepath");
        config->ImgPath = path.isEmpty() ? tempImageDir : path;
    }
    if (object.contains("fileprefix"))
        config->Prefix = text("fileprefix");
    if (object.contains("filetype")) {
        const int type = text("filetype").toInt();
        config->ImageFormat = type >= 1 && type <= formats.size() ? formats[type - 1] : "tiff";
    }
    if (object.contains("scancount"))
        config->ScanCount = text("scancount").toInt();
    if (object.contains("scanmincountsize"))
        config->ScanMinCountSize = text("scanmincountsize").toInt();
    if (object.contains("deletefilesbeforescan"))
        deleteFilesBeforeScan = text("deletefilesbeforescan").toInt() != 0;
    if (object.contains("showbase64"))
        showBase64 = text("showbase64").toInt() != 0;
}
