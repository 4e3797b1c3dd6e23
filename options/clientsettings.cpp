#include "clientsettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace
{
// The job keys and where each one lands in the record. The two that name files keep an
// embedded NUL, so that the job can refuse them rather than write under another name.
struct JobKey {
    const char *name;
    std::optional<QString> ClientSettings::*field;
    bool keepsNul;
};

const JobKey jobKeys[] = {
    {"filepath", &ClientSettings::filePath, true},
    {"fileprefix", &ClientSettings::filePrefix, true},
    {"filetype", &ClientSettings::fileType, false},
    {"scancount", &ClientSettings::scanCount, false},
    {"scanmincountsize", &ClientSettings::scanMinCountSize, false},
    {"deletefilesbeforescan", &ClientSettings::deleteFilesBeforeScan, false},
    {"showbase64", &ClientSettings::showBase64, false},
    {"pagereplies", &ClientSettings::pageReplies, false},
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
        const JobKey *jobKey = findJobKey(it.key());
        if (jobKey && jobKey->keepsNul)
            settings.*(jobKey->field) = it.value().toString();
        else if (jobKey)
            settings.*(jobKey->field) = settingText(it.value());
        else
            settings.options.insert(it.key(), settingText(it.value()));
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
