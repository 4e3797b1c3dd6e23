/*
 * Keeps the option profiles of the attached scanners and turns a client's custom settings into an
 * ordered list of settings for one device. SetAllScannerOptions stores each device's options, and
 * SetCurrentOptionNames picks the names that GetOptionFromJson and OptionsOf let through; before
 * that call the list is empty and nothing passes. OrganizeOptions resets organizedOptions,
 * pendingOptions and isFlatbed, then fills them from the device's family table, and Organize reads
 * isFlatbed right after it. WriteJson builds the option payload from one device's profile.
 */
#include "scanneroption.h"

#include "optionfamily.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace
{

QString Base64Json(const QJsonObject &object)
{
    // Base64 output is plain ASCII, so reading it as Latin-1 loses nothing.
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
    // Only constType 1, 2 and 3 add a constraint field. Word lists become text with six
    // significant digits, e.g. 0.25 gives "0.25" and 1234567 gives "1.23457e+06".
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

bool Holds(const OptionFamily::Condition &condition, const QHash<QString, QString> &settings)
{
    // A missing setting reads as empty text, so equal tests fail for it and not-equal tests hold.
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
    // QHash order is arbitrary, so the order of the "Options" array is not fixed; both objects are
    // built in the same pass.
    for (const Opt_Result &option : options) {
        currentValues.insert(option.name, option.current);
        optionArray.append(OptionObject(option));
    }
    return Base64Json(currentValues) + QLatin1Char('|') +
           Base64Json(QJsonObject{{"Options", optionArray}});
}

QHash<QString, QString> ScannerOption::GetOptionFromJson(const QString &customJson)
{
    const ClientSettings client = ClientSettings::Parse(customJson);
    // mode is read before the filter by device names, so it is kept even when the current device
    // has no "mode" option; it is empty when not sent.
    mode = client.options.value(QStringLiteral("mode"));
    fileType = client.fileType.value_or(QString());
    return OptionsOf(client);
}

QHash<QString, QString> ScannerOption::OptionsOf(const ClientSettings &client) const
{
    QHash<QString, QString> settings;
    // Job keys never reach client.options, because Parse stores them in their own fields. Keys the
    // current device does not have are dropped here.
    for (auto it = client.options.begin(); it != client.options.end(); ++it) {
        if (optionNames.contains(it.key()))
            settings.insert(it.key(), it.value());
    }
    return settings;
}

void ScannerOption::AddOption(const QString &name, const QString &value)
{
    // An empty value is skipped, which also covers a name with no pending setting.
    if (!value.isEmpty())
        organizedOptions.append(qMakePair(name, value));
}

void ScannerOption::AddOption(const QString &name)
{
    // take removes the setting, so after organizing, pendingOptions holds exactly what was not
    // placed.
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
    // Reset before the family lookup, so an unknown device leaves isFlatbed false and every
    // setting pending.
    isFlatbed = false;

    const OptionFamily *family = OptionFamily::ForDevice(deviceName);
    if (!family)
        return organizedOptions;

    // For WhenSourceIsFlatbed only the exact, case-sensitive text "Flatbed" counts.
    if (family->flatbed == OptionFamily::Flatbed::Always)
        isFlatbed = true;
    else if (family->flatbed == OptionFamily::Flatbed::WhenSourceIsFlatbed)
        isFlatbed = settings.value("source") == QLatin1String("Flatbed");

    for (const OptionFamily::Entry &entry : family->entries) {
        bool reached = true;
        // Conditions test the client's settings, not what has been placed, and an entry with no
        // conditions is always reached.
        for (const OptionFamily::Condition &condition : entry.when)
            reached = reached && Holds(condition, settings);
        if (reached)
            AddOption(QLatin1String(entry.name));
    }
    return organizedOptions;
}

OrganizedOptions ScannerOption::Organize(const QString &deviceName,
                                         const QHash<QString, QString> &settings)
{
    OrganizedOptions organized;
    organized.settings = OrganizeOptions(deviceName, settings);
    // Valid only because OrganizeOptions has just set isFlatbed.
    organized.flatbed = isFlatbed;
    return organized;
}
