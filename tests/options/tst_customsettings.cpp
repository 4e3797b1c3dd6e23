/*
 * Tests how ScannerOption turns a client's custom-settings JSON into option settings. Prepare
 * fills the store as an enumeration would: SetAllScannerOptions gives one scanner a table of bare
 * options, SetCurrentOptionNames picks that scanner's names, and a first GetOptionFromJson call
 * leaves mode "Color" and fileType "5" behind. Rows that then expect an empty mode or fileType
 * show that each later call replaces both values instead of keeping them. The remaining slots
 * cover a very large document, a change of current scanner, and how AddOption moves values from
 * pendingOptions into organizedOptions.
 */
#include "scanneroption.h"

#include <QtTest>

namespace
{

// Settings as sorted "name=value" lines, for comparison.
QStringList Lines(const QHash<QString, QString> &settings)
{
    QStringList lines;
    for (auto it = settings.begin(); it != settings.end(); ++it)
        lines << it.key() + "=" + it.value();
    // QHash iteration order is unspecified, so the lines are sorted before they are compared with
    // the expected lists, which are written in sorted order.
    lines.sort();
    return lines;
}

// Only the name of each option is set, since GetOptionFromJson needs no more than the names here.
QHash<QString, Opt_Result> Table(const QStringList &names)
{
    QHash<QString, Opt_Result> table;
    for (const QString &name : names) {
        Opt_Result option;
        option.name = name;
        table.insert(name, option);
    }
    return table;
}

const QString scanner = "dudiv:libusb:001:004";

// The store after an enumeration that read one scanner with the given options.
void Prepare(ScannerOption &store, const QStringList &optionNames)
{
    store.SetAllScannerOptions({{scanner, Table(optionNames)}});
    store.SetCurrentOptionNames(scanner);
    // Leaves mode and fileType non-empty, so a row expecting "" proves the call under test cleared
    // them.
    store.GetOptionFromJson(R"({"mode":"Color","filetype":"5"})");
}

} // namespace

// Taking the option settings out of a client's custom-settings JSON.
class TestCustomSettings : public QObject
{
    Q_OBJECT

private slots:
    void optionFromJson_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QStringList>("optionNames");
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("fileType");

        const QStringList names = {"mode", "resolution", "source", "string"};
        const QString longText(10000, QChar('x'));

        QTest::newRow("options of the scanner, unknown keys dropped")
            << R"({"source":"ADF Duplex","resolution":"300","gamma":"2","mulpdf":"1"})" << names
            << QStringList{"resolution=300", "source=ADF Duplex"} << ""
            << "";
        QTest::newRow("not JSON") << "source=ADF" << names << QStringList() << ""
                                  << "";
        QTest::newRow("empty text") << "" << names << QStringList() << ""
                                    << "";
        QTest::newRow("truncated JSON") << R"({"mode":"Gray")" << names << QStringList() << ""
                                        << "";
        QTest::newRow("JSON array") << R"([{"mode":"Gray"}])" << names << QStringList() << ""
                                    << "";
        // A known key whose value is not a JSON string still yields a setting, but with an empty
        // value, "resolution=".
        QTest::newRow("number is no text")
            << R"({"resolution":300})" << names << QStringList{"resolution="} << ""
            << "";
        QTest::newRow("other JSON types are no text")
            << R"({"mode":true,"source":null,"string":{"a":"b"},"resolution":["1"]})" << names
            << QStringList{"mode=", "resolution=", "source=", "string="} << ""
            << "";
        QTest::newRow("mode without a mode option")
            << R"({"mode":"Gray"})" << QStringList{"resolution"} << QStringList() << "Gray"
            << "";
        // filetype and the other configuration keys never become settings, even when the scanner
        // lists them as option names; filetype fills fileType instead.
        QTest::newRow("configuration keys")
            << R"({"filetype":"3","filepath":"/tmp","fileprefix":"a","scancount":"1",)"
               R"("scanmincountsize":"4","deletefilesbeforescan":"1","showbase64":"0"})"
            << QStringList{"filepath", "filetype", "showbase64", "resolution"} << QStringList()
            << ""
            << "3";
        QTest::newRow("filetype number") << R"({"filetype":3})" << names << QStringList() << ""
                                         << "";
        QTest::newRow("names are case-sensitive")
            << R"({"Mode":"Gray","RESOLUTION":"300","FileType":"3"})" << names << QStringList()
            << ""
            << "";
        QTest::newRow("Chinese text") << R"({"string":"扫描 №1","mode":"灰度"})" << names
                                      << QStringList{"mode=灰度", "string=扫描 №1"} << "灰度"
                                      << "";
        QTest::newRow("10000 characters kept whole")
            << QString(R"({"string":"%1"})").arg(longText) << names
            << QStringList{"string=" + longText} << ""
            << "";
        // A string holding a NUL is handled like a non-string: mode and source are kept with empty
        // values, and fileType stays empty.
        QTest::newRow("embedded NUL is no text")
            << R"({"source":"Flatbed\u0000ADF","mode":"Gray\u0000","filetype":"3\u0000"})" << names
            << QStringList{"mode=", "source="} << ""
            << "";
        // Only the depth makes this document differ from a valid one, yet the row expects no
        // settings and an empty mode, as for text that is not JSON.
        QTest::newRow("10000 levels of nesting")
            << QString(R"({"mode":"Gray","x":%1%2})").arg(QString(10000, '['), QString(10000, ']'))
            << names << QStringList() << ""
            << "";
    }

    void optionFromJson()
    {
        QFETCH(QString, json);
        QFETCH(QStringList, optionNames);
        QFETCH(QStringList, settings);
        QFETCH(QString, mode);
        QFETCH(QString, fileType);

        ScannerOption store;
        Prepare(store, optionNames);
        QCOMPARE(Lines(store.GetOptionFromJson(json)), settings);
        QCOMPARE(store.mode, mode);
        QCOMPARE(store.fileType, fileType);
    }

    // About 1 MiB of keys, a few of them options of the scanner.
    void megabyteOfKeys()
    {
        QString json = R"({"resolution":"600")";
        // Appends numbered keys until the text reaches 1 << 20 = 1048576 characters; "key-5" is
        // also a scanner option, so one key from inside the filler must survive.
        for (int i = 0; json.size() < (1 << 20); ++i)
            json += QString(R"(,"key-%1":"%1")").arg(i);
        json += R"(,"source":"ADF"})";

        ScannerOption store;
        Prepare(store, {"resolution", "source", "key-5"});
        QCOMPARE(Lines(store.GetOptionFromJson(json)),
                 QStringList({"key-5=5", "resolution=600", "source=ADF"}));
    }

    void currentOptionNames()
    {
        ScannerOption store;
        store.SetAllScannerOptions(
            {{scanner, Table({"mode", "source"})}, {"vuvud:usb:1", Table({"resolution"})}});
        store.SetCurrentOptionNames(scanner);
        // optionNames comes from the chosen scanner's hash table, so it is sorted before
        // comparison, and the other scanner's "resolution" must not appear.
        QStringList names = store.optionNames;
        names.sort();
        QCOMPARE(names, QStringList({"mode", "source"}));

        // A scanner missing from the last enumeration has no options, so no settings.
        store.SetAllScannerOptions({{"vuvud:usb:1", Table({"resolution"})}});
        store.SetCurrentOptionNames(scanner);
        QVERIFY(store.optionNames.isEmpty());
        QVERIFY(store.GetOptionFromJson(R"({"mode":"Gray","resolution":"300"})").isEmpty());
        QCOMPARE(store.mode, QString("Gray"));
    }

    void addOption()
    {
        ScannerOption store;
        store.pendingOptions = {{"gamma", "2.2"}, {"rotation", ""}};
        // An empty value adds nothing: "bw-mode" gets "" directly, "contrast" is called without a
        // value and is not pending, and "rotation" is pending with "" only; all three leave
        // organizedOptions empty, but "rotation" leaves pendingOptions.
        store.AddOption("bw-mode", "");
        store.AddOption("contrast");
        store.AddOption("rotation");
        QVERIFY(store.organizedOptions.isEmpty());
        QCOMPARE(store.pendingOptions.keys(), QStringList{"gamma"});

        // Called without a value, a pending name takes its pending value (gamma gets 2.2) and
        // leaves pendingOptions; the second "gamma" finds nothing pending, so no duplicate is
        // added.
        store.AddOption("gamma");
        store.AddOption("mode", "Gray");
        store.AddOption("gamma");
        const QVector<QPair<QString, QString>> expected = {{"gamma", "2.2"}, {"mode", "Gray"}};
        QCOMPARE(store.organizedOptions, expected);
        QVERIFY(store.pendingOptions.isEmpty());
    }
};

QTEST_APPLESS_MAIN(TestCustomSettings)
#include "tst_customsettings.moc"
