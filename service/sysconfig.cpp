/*
 * Fills ServiceConfig from the "System" group of the settings. ReadSysConfig applies this to the
 * service's own settings and config, while ReadSysConfigFrom works on any pair. Certificate and
 * key paths fall back to files beside the program, and the timing and queue numbers fall back to
 * their defaults when they are out of range.
 */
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
    // A configured path that does not exist is replaced by the default file, not kept.
    if (!configured.isEmpty() && QFile::exists(configured))
        return configured;
    return QCoreApplication::applicationDirPath() + "/" + defaultName;
}

// A whole number of the "System" group from low to high, else the default.
qint64 numberOr(ConfigSetting &settings, const QString &key, qint64 low, qint64 high,
                qint64 fallback)
{
    QString text;
    settings.readInit("System", key, text);
    bool ok = false;
    // Base-10 parsing of the trimmed text: " 45 " gives 45, while "45s" fails and returns the
    // fallback; a PingInterval of "0" is below low 1 and becomes 30.
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    return ok && value >= low && value <= high ? value : fallback;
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
    // Port has no range check here: only empty text takes 23165.
    config.Port = value.isEmpty() ? 23165 : value.toInt(nullptr, 10);
    settings.readInit("System", "CrtFile", value);
    config.CrtFile = existingFileOr(value, "server.crt");
    settings.readInit("System", "KeyFile", value);
    config.KeyFile = existingFileOr(value, "server.key");
    settings.readInit("System", "ListenAddress", value);
    // ListenAddress is trimmed, but AllowedOrigins is stored exactly as read.
    config.ListenAddress = value.trimmed();
    settings.readInit("System", "AllowedOrigins", value);
    config.AllowedOrigins = value;
    // DriverTimeout may be 0 while the ping values start at 1; SendQueueLimit allows up to 1 TiB
    // with a 128 MiB default.
    config.DriverTimeout = numberOr(settings, "DriverTimeout", 0, 24 * 3600, 300);
    config.PingInterval = numberOr(settings, "PingInterval", 1, 24 * 3600, 30);
    config.PingTimeout = numberOr(settings, "PingTimeout", 1, 24 * 3600, 60);
    config.SendQueueLimit = numberOr(settings, "SendQueueLimit", 1, 1LL << 40, 128LL << 20);
}
