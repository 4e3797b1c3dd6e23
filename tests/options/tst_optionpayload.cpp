/*
 * Tests the text WriteJson builds from an option table for the COPT reply. The payload is two
 * Base64 halves around a single "|": the first decodes to an object mapping each option name to
 * its current value, the second to an object whose "Options" array holds one object per option.
 * The expected documents list keys alphabetically, as QJsonObject writes them, and emptyTable pins
 * the exact text for an empty table.
 */
#include "scanneroption.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Lets Opt_Result be used as a QTest column type and read back by QFETCH.
Q_DECLARE_METATYPE(Opt_Result)

namespace
{

// Fields not set here keep their defaults; the rows expect isActive and isSettable to start true
// and unit to start as "".
Opt_Result MakeOption(const QString &name, int type, int constType, const QString &current)
{
    Opt_Result option;
    option.name = name;
    option.type = type;
    option.constType = constType;
    option.current = current;
    return option;
}

QStringList Halves(const QString &payload)
{
    QStringList halves;
    // Splitting at '|' is sound because the Base64 alphabet contains no '|'.
    for (const QString &half : payload.split('|'))
        halves << QString::fromUtf8(QByteArray::fromBase64(half.toLatin1()));
    return halves;
}

} // namespace

// The option payload of the COPT reply: two Base64 JSON documents joined by "|".
class TestOptionPayload : public QObject
{
    Q_OBJECT

private slots:
    void emptyTable()
    {
        ScannerOption store;
        // Even an empty table yields both halves joined by one '|'.
        QCOMPARE(store.WriteJson({}), QString("e30=|eyJPcHRpb25zIjpbXX0="));
    }

    void oneOption_data()
    {
        QTest::addColumn<Opt_Result>("option");
        QTest::addColumn<QString>("document");

        Opt_Result range = MakeOption("resolution", 1, 1, "300");
        range.unit = "dpi";
        // constType 1 writes "range" from the three strings as min, max and quant, and leaves out
        // wordlists and list although both are set.
        range.range = {"50", "600", ""};
        range.wordlists = {1, 2};
        range.list = {"ignored"};
        QTest::newRow("range as strings, no list keys")
            << range
            << R"({"Options":[{"constType":1,"current":"300","isActive":true,"isSettable":true,)"
               R"("name":"resolution","range":{"max":"600","min":"50","quant":""},"type":1,)"
               R"("unit":"dpi"}]})";

        Opt_Result words = MakeOption("x-res", 2, 2, "75.5");
        words.unit = "dpi";
        // constType 2 writes each number with six significant digits: 1234567 becomes
        // "1.23457e+06" and 0.000123456789 becomes "0.000123457".
        words.wordlists = {50, 75.5, 1234567, 0.000123456789};
        QTest::newRow("word list, six significant digits")
            << words
            << R"({"Options":[{"constType":2,"current":"75.5","isActive":true,"isSettable":true,)"
               R"("name":"x-res","type":2,"unit":"dpi",)"
               R"("wordlists":["50","75.5","1.23457e+06","0.000123457"]}]})";

        Opt_Result strings = MakeOption("mode", 3, 3, "Gray");
        strings.list = {"Lineart", "Gray", "Color"};
        strings.isActive = false;
        QTest::newRow("string list in order")
            << strings
            << R"({"Options":[{"constType":3,"current":"Gray","isActive":false,"isSettable":true,)"
               R"("list":["Lineart","Gray","Color"],"name":"mode","type":3,"unit":""}]})";

        Opt_Result button = MakeOption("calibrate", 4, 0, "");
        button.isSettable = false;
        QTest::newRow("no constraint")
            << button
            << R"({"Options":[{"constType":0,"current":"","isActive":true,"isSettable":false,)"
               R"("name":"calibrate","type":4,"unit":""}]})";

        // A constType outside 1 to 3 writes neither range nor lists, exactly like constType 0.
        Opt_Result odd = MakeOption("odd", 1, 7, "1");
        odd.range = {"1", "2", "1"};
        QTest::newRow("unknown constraint adds nothing")
            << odd
            << R"({"Options":[{"constType":7,"current":"1","isActive":true,"isSettable":true,)"
               R"("name":"odd","type":1,"unit":""}]})";
    }

    void oneOption()
    {
        QFETCH(Opt_Result, option);
        QFETCH(QString, document);

        ScannerOption store;
        const QString payload = store.WriteJson({{option.name, option}});
        const QStringList halves = Halves(payload);
        QCOMPARE(halves.size(), 2);
        QCOMPARE(halves[1], document);
        // The first half holds only this option's current value under its name.
        QCOMPARE(halves[0], QString(R"({"%1":"%2"})").arg(option.name, option.current));
    }

    // Text that JSON must escape, and many options, survive the round trip.
    void manyOptionsRoundTrip()
    {
        QHash<QString, Opt_Result> table;
        for (int i = 0; i < 200; ++i) {
            const QString name = QString("opt-%1").arg(i);
            // Every value contains "|", a quote and a backslash; the single '|' counted below
            // shows none of them leak out of the encoded halves.
            table.insert(name, MakeOption(name, 3, 0, QString("值|\"\\%1").arg(i)));
        }
        // A value with an embedded NUL must come back whole from the first half.
        table.insert("nul", MakeOption("nul", 3, 0, QString("a") + QChar(0) + "b"));

        ScannerOption store;
        const QString payload = store.WriteJson(table);
        QCOMPARE(payload.count('|'), 1);
        const QStringList halves = payload.split('|');
        const QJsonObject current =
            QJsonDocument::fromJson(QByteArray::fromBase64(halves[0].toLatin1())).object();
        const QJsonObject document =
            QJsonDocument::fromJson(QByteArray::fromBase64(halves[1].toLatin1())).object();
        QCOMPARE(current.size(), table.size());
        QCOMPARE(document.value("Options").toArray().size(), table.size());
        for (const Opt_Result &option : table)
            QCOMPARE(current.value(option.name).toString(), option.current);
    }
};

QTEST_APPLESS_MAIN(TestOptionPayload)
#include "tst_optionpayload.moc"
