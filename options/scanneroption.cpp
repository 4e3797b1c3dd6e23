#include "scanneroption.h"

#include "optionfamily.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace
{

// Keys of the custom-settings JSON that configure the scan job rather than the scanner.
const QStringList scanConfigKeys = {"filepath",  "fileprefix",       "filetype",
                                    "scancount", "scanmincountsize", "deletefilesbeforescan",
                                    "showbase64"};

QString Base64Json(const QJsonObject &object)
{
    return QString::fromLatin1(QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64());
}

QJsonObject OptionObject(const Opt_Result &option)
{
    QJsonObject object{{"name", option.name},
                       {"type", option.type},
                       {"constType", option.constType},
                       {"isActive", option.isActive},
                       {"isSettable", option.isSettable},
                       {"unit", option.unit},
                       {"current", option.current}};
    switch (option.constType) {
    case 1:
        object.insert("range", QJsonObject{{"min", option.range.min},
                                           {"max", option.range.max},
                                           {"quant", option.range.quant}});
        break;
    case 2: {
        QJsonArray words;
        for (double word : option.wordlists)
            words.append(QString::number(word, 'g', 6));
        object.insert("wordlists", words);
        break;
    }
    case 3:
        object.insert("list", QJsonArray::fromStringList(option.list));
        break;
    default:
        break;
    }
    return object;
}

// A setting's text: only JSON strings carry one. A string with an embedded NUL cannot reach a
// SANE backend intact (it would be cut at the NUL), so it is treated as no text at all rather
// than have the family rules judge a value other than the one the scanner would receive.
QString ValueText(const QJsonValue &value)
{
    if (!value.isString())
        return QString();
    const QString text = value.toString();
    return text.contains(QChar(0)) ? QString() : text;
}

bool Holds(const OptionFamily::Condition &condition, const QHash<QString, QString> &settings)
{
    return (settings.value(QLatin1String(condition.option)) == QLatin1String(condition.value)) ==
           condition.equal;
}

} // namespace

ScannerOption::ScannerOption() = default;

void ScannerOption::SetAllScannerOptions(const QHash<QString, QHash<QString, Opt_Result>> &scanners)
{
    allScannerOptions = scanners;
}

// The SOPT payload: Base64 of the name-to-current map, "|", Base64 of {"Options": [...]}.
QString ScannerOption::WriteJson(const QHash<QString, Opt_Result> &options) const
{
    QJsonObject currentValues;
    QJsonArray optionArray;
    for (const Opt_Result &option : options) {
        currentValues.insert(option.name, option.current);
        optionArray.append(OptionObject(option));
    }
    return Base64Json(currentValues) + QLatin1Char('|') +
           Base64Json(QJsonObject{{"Options", optionArray}});
}

QHash<QString, QString> ScannerOption::GetOptionFromJson(const QString &customJson)
{
    mode.clear();
    fileType.clear();
    QHash<QString, QString> settings;

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(customJson.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return settings;

    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString &key = it.key();
        if (key == QLatin1String("filetype"))
            fileType = ValueText(it.value());
        if (scanConfigKeys.contains(key))
            continue;
        if (key == QLatin1String("mode"))
            mode = ValueText(it.value());
        if (optionNames.contains(key))
            settings.insert(key, ValueText(it.value()));
    }
    return settings;
}

void ScannerOption::AddOption(const QString &name, const QString &value)
{
    if (!value.isEmpty())
        organizedOptions.append(qMakePair(name, value));
}

void ScannerOption::AddOption(const QString &name)
{
    AddOption(name, pendingOptions.take(name));
}

void ScannerOption::SetCurrentOptionNames(const QString &deviceName)
{
    optionNames = allScannerOptions.value(deviceName).keys();
}

// Places the client's settings in the order of the device's family, keeping a dependent option
// only when the setting it depends on has the enabling value; the rest stays in pendingOptions.
QVector<QPair<QString, QString>>
ScannerOption::OrganizeOptions(const QString &deviceName, const QHash<QString, QString> &settings)
{
    organizedOptions.clear();
    pendingOptions = settings;
    isFlatbed = false;

    const OptionFamily *family = OptionFamily::ForDevice(deviceName);
    if (!family)
        return organizedOptions;

    if (family->flatbed == OptionFamily::Flatbed::Always)
        isFlatbed = true;
    else if (family->flatbed == OptionFamily::Flatbed::WhenSourceIsFlatbed)
        isFlatbed = settings.value("source") == QLatin1String("Flatbed");

    for (const OptionFamily::Entry &entry : family->entries) {
        bool reached = true;
        for (const OptionFamily::Condition &condition : entry.when)
            reached = reached && Holds(condition, settings);
        if (reached)
            AddOption(QLatin1String(entry.name));
    }
    return organizedOptions;
}
