/*
 * Keeps one QSettings object over an INI file, read and written as UTF-8, and stores string values
 * under a group and a key.
 */
#include "configsetting.h"

#include <QSettings>
#include <QTextCodec>

ConfigSetting::ConfigSetting(const QString &path)
{
    SetConfigPath(path);
}

ConfigSetting::~ConfigSetting()
{
    delete settings;
}

void ConfigSetting::SetConfigPath(const QString &path)
{
    // Deleting first lets the path be changed again; on the first call settings is still nullptr,
    // so nothing is freed.
    delete settings;
    settings = new QSettings(path, QSettings::IniFormat);
    settings->setIniCodec(QTextCodec::codecForName("utf8"));
}

bool ConfigSetting::writeInit(const QString &group, const QString &key, const QString &value)
{
    if (group.isEmpty() || key.isEmpty())
        return false;
    settings->beginGroup(group);
    settings->setValue(key, value);
    settings->endGroup();
    return true;
}

bool ConfigSetting::readInit(const QString &group, const QString &key, QString &value)
{
    value.clear();
    if (group.isEmpty() || key.isEmpty())
        return false;
    // Reading group/key reaches the same entry that writeInit stores between beginGroup and
    // endGroup.
    const QVariant stored = settings->value(group + "/" + key);
    // An unquoted value with commas comes back as a list; keep the text as written.
    value =
        stored.type() == QVariant::StringList ? stored.toStringList().join(",") : stored.toString();
    return true;
}
