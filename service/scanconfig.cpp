#include "websocketoperation.h"

#include "configsetting.h"
#include "serviceconfig.h"

#include <QFile>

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
        config->ScanCount = startNumber = value.toInt();
    settings->readInit("Scanner", "ScanMinCountSize", value);
    if (value.isEmpty())
        config->ScanMinCountSize = 4;
    else
        config->ScanMinCountSize = numberWidth = value.toInt();
}

void WebSocketOperation::SaveScanConfig()
{
    QFile ini(configDir + "/Config.ini");
    ini.open(QIODevice::ReadWrite);
    settings->writeInit("Scanner", "Prefix", config->Prefix);
    // The stored number never falls behind the running one, or a restart would reuse numbers.
    settings->writeInit("Scanner", "ScanCount",
                        QString::number(qMax(config->ScanCount, startNumber)));
    settings->writeInit("Scanner", "ImgPath", config->ImgPath);
    settings->writeInit("Scanner", "ImageFormat", config->ImageFormat);
    settings->writeInit("Scanner", "ScanMinCountSize", QString::number(config->ScanMinCountSize));
    ini.close();
}

void WebSocketOperation::GetScanOptions(const QString &scannerName)
{
    // No scanner can be opened without the SANE frontend: every name is unselectable for now.
    Q_UNUSED(scannerName);
    SendCode(1004);
    Rule::instance()->SetStatus(false);
}
