#pragma once

#include <QObject>
#include <QString>

class QSettings;

// Group/key access to one INI settings file ("Config.ini"), stored as UTF-8 text.
class ConfigSetting : public QObject
{
public:
    explicit ConfigSetting(const QString &path);
    ~ConfigSetting() override;

    // Switches to another file; the previous one is released.
    void SetConfigPath(const QString &path);

    // False, with nothing written, when group or key is empty.
    bool writeInit(const QString &group, const QString &key, const QString &value);
    // Empties value first; false when group or key is empty. A missing key yields true and "".
    bool readInit(const QString &group, const QString &key, QString &value);

private:
    QSettings *settings = nullptr;
};
