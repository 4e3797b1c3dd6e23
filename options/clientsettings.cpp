#include "clientsettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace
{
// The job keys and where each one lands in the record.
struct JobKey {
    const char *name;
    std::optional<QString> ClientSettings::*field;
};

const JobKey jobKeys[] = {
    {"filepath", &ClientSettings::filePath},
    {"fileprefix", &ClientSettings::filePrefix},
    {"filetype", &ClientSettings::fileType},
    {"scancount", &ClientSettings::scanCount},
    {"scanmincountsize", &ClientSettings::scanMinCountSize},
    {"deletefilesbeforescan", &ClientSettings::deleteFilesBeforeScan},
    {"showbase64", &ClientSettings::showBase64},
    {"pagereplies", &ClientSettings::pageReplies},
};

const JobKey *findJobKey(const QString &key)
{
    for (const JobKey &jobKey : jobKeys) {
        if (key == QLatin1String(jobKey.name))
            return &jobKey;
    }
    return nullptr;
}

// A setting's text: only JSON strings carry one. A string with an embedded NUL counts as no
// text at all: cut at the NUL it would name another file, folder or option value than the one
// the client sent.
QString settingText(const QJsonValue &value)
{
    if (!value.isString())
        return QString();
    const QString text = value.toString();
    return text.contains(QChar(0)) ? QString() : text;
}
} // namespace

ClientSettings ClientSettings::Parse(const QString &json)
{
    ClientSettings settings;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return settings;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString text = settingText(it.value());
        if (const JobKey *jobKey = findJobKey(it.key()))
            settings.*(jobKey->field) = text;
        else
            settings.options.insert(it.key(), text);
    }
    return settings;
}

bool ClientSettings::IsJobKey(const QString &key)
{
    return findJobKey(key) != nullptr;
}

QString ClientSettings::ImageFormatOf(const QString &fileType)
{
    static const char *const names[] = {"tiff", "pnm", "jpg", "png", "pdf", "mulpdf", "multiff"};
    const int number = fileType.toInt();
    if (number < 1 || number > 7)
        return QStringLiteral("tiff");
    return QLatin1String(names[number - 1]);
}
