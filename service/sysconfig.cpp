#include "websocketoperation.h"

#include "configsetting.h"
#include "serviceconfig.h"

#include <QCoreApplication>
#include <QFile>

namespace
{
// A configured file when it exists, else the named file next to the program.
QString existingFileOr(const QString &configured, const QString &defaultName)
{
    if (!configured.isEmpty() && QFile::exists(configured))
        return configured;
    return QCoreApplication::applicationDirPath() + "/" + defaultName;
}
} // namespace

void WebSocketOperation::ReadSysConfig()
{
    ReadSysConfigFrom(*settings, *config);
}

void WebSocketOperation::ReadSysConfigFrom(ConfigSetting &settings, ServiceConfig &config)
{
    QString value;
    settings.readInit("System", "Port", value);
    config.Port = value.isEmpty() ? 23165 : value.toInt(nullptr, 10);
    settings.readInit("System", "CrtFile", value);
    config.CrtFile = existingFileOr(value, "server.crt");
    settings.readInit("System", "KeyFile", value);
    config.KeyFile = existingFileOr(value, "server.key");
    settings.readInit("System", "ListenAddress", value);
    config.ListenAddress = value.trimmed();
    settings.readInit("System", "AllowedOrigins", value);
    config.AllowedOrigins = value;
}
