/*
 * Tests how SaneScan turns the test backend's option descriptors into Opt_Result records and how
 * SetOption parses text into option values. Records are compared one whole line at a time via
 * pack. In setOption, the value actually stored is read back through readRawOption while the
 * device is closed, because the backend reports test:0 busy while a Session holds it. The stderr
 * text SetOption produces is captured and compared after the backend's own debug lines are
 * dropped. Expected raw values are SANE words, so fixed-point values appear multiplied by 65536.
 */
#include "session.h"

#include <QtTest>

#include <climits>

#include <sane/sane.h>

using Words = std::vector<int>;
Q_DECLARE_METATYPE(Words)

namespace
{
// Joins the words with commas so a failing QCOMPARE prints both sides, including vectors of
// different lengths.
QString show(const Words &w)
{
    QStringList parts;
    for (int v : w)
        parts << QString::number(v);
    return parts.join(',');
}

// An empty settings map, so every Session here is given no extra backend settings.
const QMap<QString, QString> kTestOptions;
} // namespace

// Option descriptions rendered as records, and option values set from text.
class TestSaneOptions : public QObject
{
    Q_OBJECT
private slots:
    void records_data();
    void records();
    void onlySettableOptions();
    void wordLists();
    void setOption_data();
    void setOption();
    void resolution();

private:
    static QString pack(const Opt_Result &r);
};

// One line per record so that a whole record compares at once.
QString TestSaneOptions::pack(const Opt_Result &r)
{
    // The four-string arg overload fills unit and the range fields as text. An option with no
    // range shows "range=//", and br-x, whose quant is empty, shows "range=0/200/".
    return QString("type=%1 const=%2 active=%3 settable=%4 unit=%5 range=%6/%7/%8 words=%9 "
                   "list=%10 current=%11")
        .arg(r.type)
        .arg(r.constType)
        .arg(r.isActive)
        .arg(r.isSettable)
        .arg(r.unit, r.range.min, r.range.max, r.range.quant)
        .arg(r.wordlists.size())
        .arg(QStringList(r.list).join('|'), r.current);
}

void TestSaneOptions::records_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // type and const follow sane.h's numbering: type 0 to 4 is BOOL, INT, FIXED, STRING, BUTTON,
    // and const 0 to 3 is NONE, RANGE, WORD_LIST, STRING_LIST.
    auto row = [](const char *name, const char *expected) {
        QTest::newRow(name) << QString(name) << QString(expected);
    };
    row("int", "type=1 const=0 active=1 settable=1 unit= range=// words=0 list= current=42");
    row("int-constraint-range",
        "type=1 const=1 active=1 settable=1 unit=pel range=4/192/2 words=0 list= current=26");
    row("int-constraint-word-list",
        "type=1 const=2 active=1 settable=1 unit=bit range=// words=9 list= current=42");
    // Fixed values are shown as decimals, not raw words: the range starts at -42.17 and the
    // current value is 41.83.
    row("fixed-constraint-range", "type=2 const=1 active=1 settable=1 unit=us "
                                  "range=-42.17/32768/2 words=0 list= current=41.83");
    row("fixed-constraint-word-list",
        "type=2 const=2 active=1 settable=1 unit= range=// words=4 list= current=42");
    row("br-x", "type=2 const=1 active=1 settable=1 unit=mm range=0/200/ words=0 list= current=40");
    row("resolution",
        "type=2 const=1 active=1 settable=1 unit=dpi range=1/1200/1 words=0 list= current=150");
    row("mode", "type=3 const=3 active=1 settable=1 unit= range=// words=0 list=Gray|Color "
                "current=Gray");
    row("bool-soft-select-soft-detect",
        "type=0 const=0 active=1 settable=1 unit= range=// words=0 list= current=0");
    row("button", "type=4 const=0 active=1 settable=1 unit= range=// words=0 list= current=");
    // Array options and the inactive read-delay-duration still get a record, but with an empty
    // current value.
    row("int-constraint-array-constraint-range",
        "type=1 const=1 active=1 settable=1 unit=dpi range=4/192/2 words=0 list= current=");
    row("read-delay-duration",
        "type=1 const=1 active=0 settable=1 unit=us range=1000/200000/1000 words=0 list= current=");
    row("string-constraint-string-list",
        "type=3 const=3 active=1 settable=1 unit= range=// words=0 list=First entry|Second "
        "entry|This is the very long third entry. Maybe the frontend has an idea how to display "
        "it current=First entry");
}

void TestSaneOptions::records()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    Session s(kTestOptions);
    QVERIFY(s.opened);
    const QHash<QString, Opt_Result> all = s.scan.GetAllOptions();
    QVERIFY(all.contains(name));
    // The hash key and the record's own name field must agree.
    QCOMPARE(all.value(name).name, name);
    QCOMPARE(pack(all.value(name)), expected);
}

// Groups and options that software cannot set are left out.
void TestSaneOptions::onlySettableOptions()
{
    Session s(kTestOptions);
    QVERIFY(s.opened);
    const QHash<QString, Opt_Result> all = s.scan.GetAllOptions();
    QVERIFY(all.size() > 30);
    for (const Opt_Result &r : all) {
        QVERIFY2(r.isSettable, qPrintable(r.name));
        // Types above 4 are excluded; in sane.h, 5 is SANE_TYPE_GROUP.
        QVERIFY2(r.type >= 0 && r.type <= 4, qPrintable(r.name));
        QVERIFY(!r.name.isEmpty());
    }
}

void TestSaneOptions::wordLists()
{
    Session s(kTestOptions);
    QVERIFY(s.opened);
    const QHash<QString, Opt_Result> all = s.scan.GetAllOptions();
    // Word-list entries are converted to doubles; for the fixed list, each value must survive a
    // round trip through six significant digits.
    QCOMPARE(all.value("depth").wordlists, (QVector<double>{1, 8, 16}));
    const QVector<double> fixed = all.value("fixed-constraint-word-list").wordlists;
    QCOMPARE(fixed.size(), 4);
    for (double v : fixed)
        QCOMPARE(QString::number(v, 'g', 6).toDouble(), v);
}

void TestSaneOptions::setOption_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    // words holds the raw SANE words read back from the backend, compared only over their own
    // length. An empty words means the stored value must stay as it was.
    QTest::addColumn<Words>("words");
    QTest::addColumn<QString>("diagnostics");
    // 25.4 mm as a fixed word is 25.4 * 65536 = 1664614.4, stored as 1664614. Every unit variant
    // below must land on the same word.
    const Words mm25{1664614};
    // br-x's current value of 40 mm, which stays in place when the unit is not understood.
    const Words mm40{40 << 16};
    QTest::newRow("mm") << "br-x"
                        << "25.4mm" << mm25 << "";
    QTest::newRow("cm") << "br-x"
                        << "2.54cm" << mm25 << "";
    // br-x is in millimetres, so inches are converted (1 in = 25.4 mm) and a bare number is taken
    // as millimetres.
    QTest::newRow("in") << "br-x"
                        << "1in" << mm25 << "";
    QTest::newRow("inch mark") << "br-x"
                               << "1\"" << mm25 << "";
    QTest::newRow("bare mm") << "br-x"
                             << "25.4" << mm25 << "";
    QTest::newRow("unknown unit") << "br-x"
                                  << "25.4km" << mm40
                                  << "korvex: option --br-x: illegal unit (rest of option: km)\n";
    QTest::newRow("dpi") << "resolution"
                         << "300dpi" << Words{300 << 16} << "";
    // The number before the space is still applied, so 300 is stored even though the separator is
    // reported.
    QTest::newRow("dpi after space")
        << "resolution"
        << "300 dpi" << Words{300 << 16}
        << "korvex: option --resolution: illegal separator (rest of option:  dpi)\n";
    QTest::newRow("auto without capability")
        << "int"
        << "auto" << Words{0}
        << "korvex: option --int: bad option value (rest of option: auto)\n"
           "korvex: option --int: illegal separator (rest of option: auto)\n";
    QTest::newRow("negative int") << "int"
                                  << "-5" << Words{-5} << "";
    // -1.5 * 65536 = -98304.
    QTest::newRow("negative fixed") << "fixed"
                                    << "-1.5" << Words{-98304} << "";
    // 0.0000076 * 65536 is about 0.498, which rounds to 0.
    QTest::newRow("fixed rounds half away") << "fixed"
                                            << "0.0000076" << Words{0} << "";
    QTest::newRow("bool Y") << "bool-soft-select-soft-detect"
                            << "Y" << Words{1} << "";
    // An empty value turns a bool on, like Y; "n" turns it off, and an unknown word is refused
    // with the value left at 0.
    QTest::newRow("bool empty") << "bool-soft-select-soft-detect"
                                << "" << Words{1} << "";
    QTest::newRow("bool n") << "bool-soft-select-soft-detect"
                            << "n" << Words{0} << "";
    QTest::newRow("bool maybe")
        << "bool-soft-select-soft-detect"
        << "maybe" << Words{0}
        << "korvex: option --bool-soft-select-soft-detect: bad option value `maybe'\n";
    // According to the diagnostic, 1B is read as 8, and the option's word list turns it into 0.
    QTest::newRow("bytes") << "int-constraint-word-list"
                           << "1B" << Words{0}
                           << "korvex: rounded value of int-constraint-word-list from 8 to 0\n";
    // When the backend stores a different value than asked for, the frontend reports the rounding
    // on stderr.
    QTest::newRow("inexact") << "int-inexact"
                             << "55" << Words{56}
                             << "korvex: rounded value of int-inexact from 55 to 56\n";
    // The range starts at -42.17 with quant 2, so 4 falls on -42.17 + 23 * 2 = 3.83, which as a
    // word is 3.83 * 65536, about 251003.
    QTest::newRow("inexact fixed")
        << "fixed-constraint-range"
        << "4us" << Words{251003}
        << "korvex: rounded value of fixed-constraint-range from 4 to 3.83\n";
    QTest::newRow("inactive") << "read-delay-duration"
                              << "2000" << Words{}
                              << "korvex: attempted to set inactive option read-delay-duration\n";
    // With no such option, the message shows an empty name after the dashes, and nothing is
    // written.
    QTest::newRow("unknown name") << "no-such-option"
                                  << "1" << Words{}
                                  << "korvex: setting of option -- failed (Invalid argument)\n";
    QTest::newRow("string") << "string"
                            << "hello" << Words{5} << "";
    QTest::newRow("string list") << "string-constraint-string-list"
                                 << "Second entry" << Words{12} << "";
    QTest::newRow("button") << "button"
                            << "" << Words{} << "";
    QTest::newRow("automatic") << "bool-soft-select-soft-detect-auto"
                               << "AUTOmatic" << Words{1} << "";
    // [i]v places v at index i, and a dash between two entries fills the indices in between
    // linearly: here 10 at 0 to 50 at 4 gives steps of 10.
    QTest::newRow("interpolated") << "gamma-table"
                                  << "[0]10-[4]50" << Words{10, 20, 30, 40, 50, 0} << "";
    // 0 to 10 over indices 0 to 3 gives 0, 3.33 and 6.67 truncated to 3 and 6. Index 4 is skipped
    // and keeps 0, and 1 to 0 over 5 to 7 gives 1, 0.5 truncated to 0, then 0.
    QTest::newRow("interpolated with steps that truncate")
        << "gamma-table"
        << "0-[3]10,[5]1-[7]0" << Words{0, 3, 6, 10, 0, 1, 0, 0} << "";
    QTest::newRow("mm vector") << "int-constraint-array"
                               << "1,2,3mm" << Words{1, 2, 3, 0, 0, 0} << "";
    // A bracketed index jumps ahead; indices 2 to 4 keep 0.
    QTest::newRow("list") << "int-constraint-array"
                          << "1,2,[5]7" << Words{1, 2, 0, 0, 0, 7} << "";
    QTest::newRow("falling") << "int-constraint-array"
                             << "9-[3]0" << Words{9, 6, 3, 0, 0, 0} << "";
    // The array has six elements, indices 0 to 5. An index outside that range is refused and
    // nothing is written.
    QTest::newRow("index out of range")
        << "int-constraint-array"
        << "[9]1" << Words{}
        << "korvex: option --int-constraint-array: index 9 out of range [0..5]\n";
    QTest::newRow("empty element")
        << "int-constraint-array"
        << "1,,2" << Words{1, 0, 2, 0, 0, 0}
        << "korvex: option --int-constraint-array: bad option value (rest of option: ,2)\n";
    QTest::newRow("negative index")
        << "int-constraint-array"
        << "[-1]5" << Words{}
        << "korvex: option --int-constraint-array: index -1 out of range [0..5]\n";
    QTest::newRow("empty int") << "int"
                               << "" << Words{0}
                               << "korvex: option --int: bad option value (rest of option: )\n";
    // Values beyond a word's range saturate; values that are no number are refused.
    QTest::newRow("int above the word range") << "int"
                                              << "99999999999" << Words{INT_MAX} << "";
    QTest::newRow("int below the word range") << "int"
                                              << "-99999999999" << Words{INT_MIN} << "";
    QTest::newRow("fixed above the word range") << "fixed"
                                                << "1e11" << Words{INT_MAX} << "";
    QTest::newRow("fixed beyond a double") << "fixed"
                                           << "-1e400" << Words{}
                                           << "korvex: option --fixed: bad option value "
                                              "(rest of option: -1e400)\n";
    QTest::newRow("fixed nan")
        << "fixed"
        << "nan" << Words{} << "korvex: option --fixed: bad option value (rest of option: nan)\n";
    QTest::newRow("fixed inf in a vector")
        << "br-x"
        << "inf" << Words{} << "korvex: option --br-x: bad option value (rest of option: inf)\n";
    // Interpolating from INT_MIN at index 0 to INT_MAX at index 2 must not overflow; the middle
    // element comes out as 0.
    QTest::newRow("interpolated across the word range")
        << "int-constraint-array"
        << "-99999999999-[2]99999999999" << Words{INT_MIN, 0, INT_MAX, 0, 0, 0} << "";
    // The index is still taken without its closing bracket, so 7 lands at index 2.
    QTest::newRow("bracket missing")
        << "int-constraint-array"
        << "[2 7" << Words{0, 0, 7, 0, 0, 0}
        << "korvex: option --int-constraint-array: closing bracket missing (rest of option:  7)\n";
}

// Each value is read back from the backend's own copy of the option.
void TestSaneOptions::setOption()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(Words, words);
    QFETCH(QString, diagnostics);
    Session s(kTestOptions);
    QVERIFY(s.opened);
    // The raw value is read with the session's device closed, since test:0 reports busy while
    // opened, and the device is then opened again for SetOption.
    s.scan.CloseDevice();
    const QByteArray option = name.toUtf8();
    const Words before = readRawOption("test:0", option.constData());
    QCOMPARE(s.scan.OpenDevice("test:0"), 0);
    QByteArray err;
    {
        // The capture covers only the SetOption call, and its text is taken before the capture
        // goes out of scope.
        CaptureFd capture(2);
        s.scan.SetOption(name, value);
        err = capture.text();
    }
    // The backend's own debug lines start with a time stamp in brackets.
    const QStringList lines = QString::fromUtf8(err).split('\n', Qt::SkipEmptyParts);
    QString ours;
    for (const QString &line : lines) {
        if (!line.startsWith('['))
            ours += line + '\n';
    }
    QCOMPARE(ours, diagnostics);
    s.scan.CloseDevice();
    Words actual = readRawOption("test:0", option.constData());
    if (words.empty()) {
        QCOMPARE(show(actual), show(before)); // nothing was set
    } else {
        // Trims the stored array to the expected length, so a six-word expectation checks only the
        // first six words of a longer array such as gamma-table.
        actual.resize(std::min(actual.size(), words.size()));
        QCOMPARE(show(actual), show(words));
    }
}

void TestSaneOptions::resolution()
{
    Session s(kTestOptions);
    QVERIFY(s.opened);
    // The default of 150 dpi; 299.6 is stored and read back as 300, and with no device open
    // get_resolution gives 0.
    QCOMPARE(s.scan.get_resolution(), 150);
    s.scan.SetOption("resolution", "299.6");
    QCOMPARE(s.scan.get_resolution(), 300);
    s.scan.CloseDevice();
    QCOMPARE(s.scan.get_resolution(), 0);
}

QTEST_GUILESS_MAIN(TestSaneOptions)
#include "tst_saneoptions.moc"
