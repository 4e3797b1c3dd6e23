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
        config->ScanCount = startNumber = value.toInt();
    settings->readInit("Scanner", "ScanMinCountSize", value);
    if (value.isEmpty())
        config->ScanMinCountSize = 4;
    else
        config->ScanMinCountSize = numberWidth = value.toInt();
}

// Writes through an object of its own, released at the end so the keys are on disk when the
// job starts: the service is normally ended by a signal, which never flushes pending writes.
void WebSocketOperation::SaveScanConfig()
{
    ConfigSetting file(configDir + "/Config.ini");
    file.writeInit("Scanner", "Prefix", config->Prefix);
    // The stored number never falls behind the running one, or a restart would reuse numbers.
    file.writeInit("Scanner", "ScanCount", QString::number(qMax(config->ScanCount, startNumber)));
    file.writeInit("Scanner", "ImgPath", config->ImgPath);
    file.writeInit("Scanner", "ImageFormat", config->ImageFormat);
    file.writeInit("Scanner", "ScanMinCountSize", QString::number(config->ScanMinCountSize));
}
