// Option tables, constraints, dependencies, bad values and the option record of the simulated
// scanners, read and set through the real libsane.

#include "simfixture.h"

#include <sane/saneopts.h>

namespace
{

// Indexed with SimEnvironment::Family values, so the entries must follow that enum's order.
const QString deviceOf[] = {"dudiv:DV6140-01", "vuvud:VU3100-01", "kzmss:QV210-01"};

// Option groups shared by several family tables below; the test only checks that each name is
// present, so their order in a list does not matter.
const QStringList geometry = {"tl-x", "tl-y", "br-x", "br-y"};
const QStringList bw = {"bw-mode", "bw-iqts-sensitivity", "bw-iqts-background-threshold",
                        "bw-sqts-variance", "threshold"};
const QStringList tone = {"tone-adjustment", "brightness", "contrast",
                          "shadow",          "highlight",  "gamma"};

} // namespace

class TestSimOptions : public QObject
{
    Q_OBJECT

private slots:
    void familyTable_data();
    void familyTable();
    void constraints_data();
    void constraints();
    void dependentOptions_data();
    void dependentOptions();
    void badValues_data();
    void badValues();
    void unterminatedStrings();
    void invalidRequests();
    void automaticValue();
    void recordsSettingsInOrder();
};

void TestSimOptions::familyTable_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QStringList>("names");

    // Listed names must exist, but a device may offer more; depth, for instance, is not listed for
    // vuvud here, though constraints_data checks it.
    QTest::newRow("dudiv") << int(SimEnvironment::Dudiv)
                           << (QStringList{"source", "mode", "resolution", "page-auto",
                                           "paper-size", "page-width", "page-height"} +
                               geometry + QStringList{"page-auto-priority", "cropping", "bgcolor"} +
                               bw + tone +
                               QStringList{"multifeed-detection",
                                           "mf-overlapping",
                                           "mf-length",
                                           "prepick",
                                           "dropoutcolor",
                                           "cleanup-sharpness",
                                           "blank-page-skip",
                                           "blank-page-skip-sensitivity",
                                           "jpeg",
                                           "jpeg-type",
                                           "jpeg-quality",
                                           "autofeed",
                                           "edge-repair",
                                           "hole-punch-removal",
                                           "hole-punch-removal-fillcolor",
                                           "hole-punch-removal-mode",
                                           "rotation",
                                           "split-image",
                                           "front-back-merging",
                                           "back-side-location",
                                           "back-side-rotation",
                                           "color-cleanup",
                                           "color-cleanup-cleanness",
                                           "imprinter",
                                           "string",
                                           "offset",
                                           "initial-counter-value",
                                           "counter-step",
                                           "font-type",
                                           "font-direction",
                                           "get-sc-status",
                                           "get-sc-error"});
    QTest::newRow("vuvud") << int(SimEnvironment::Vuvud)
                           << (QStringList{"source", "mode", "resolution", "page-auto",
                                           "paper-size", "page-width", "page-height"} +
                               geometry + QStringList{"cropping"} + bw + tone +
                               QStringList{"multifeed-detection", "mf-overlapping", "dropoutcolor",
                                           "cleanup-sharpness", "blank-page-skip",
                                           "blank-page-skip-sensitivity", "autofeed", "rotation",
                                           "split-image", "front-back-merging",
                                           "back-side-location", "back-side-rotation",
                                           "color-cleanup", "color-cleanup-cleanness",
                                           "get-sc-status", "get-sc-error"});
    // kzmss has neither the bw nor the tone group; threshold, brightness and contrast stand on
    // their own, and time-scan and interval-time belong to it alone.
    QTest::newRow("kzmss") << int(SimEnvironment::Kzmss)
                           << (QStringList{"source", "mode", "resolution", "page-auto",
                                           "paper-size", "page-width", "page-height", "threshold",
                                           "brightness", "contrast", "dropoutcolor", "time-scan",
                                           "interval-time"} +
                               geometry);
}

// Every option the service may set exists, can be set by software and is described sanely.
void TestSimOptions::familyTable()
{
    QFETCH(int, family);
    QFETCH(QStringList, names);
    SimFixture f;
    QVERIFY(f.start());
    // Each family is opened by the device name its default configuration attaches.
    SaneDevice dev(*f.sane, deviceOf[family]);
    QCOMPARE(dev.openStatus(), SANE_STATUS_GOOD);
    const QStringList present = dev.optionNames();
    // Comparing with the size of a set built from the same names catches any option offered twice.
    QCOMPARE(present.size(), QSet<QString>(present.begin(), present.end()).size());
    for (const QString &name : names) {
        const SANE_Option_Descriptor *d = dev.descriptor(name);
        QVERIFY2(d, qPrintable(name));
        // Every listed option must be settable and readable by software and have no hardware-only
        // switch.
        QVERIFY2(d->cap & SANE_CAP_SOFT_SELECT, qPrintable(name));
        QVERIFY2(d->cap & SANE_CAP_SOFT_DETECT, qPrintable(name));
        QVERIFY2(!(d->cap & SANE_CAP_HARD_SELECT), qPrintable(name));
        QVERIFY2(d->title && d->desc, qPrintable(name));
        // Strings need room for at least one character and the zero; every other type must be
        // exactly one word.
        if (d->type == SANE_TYPE_STRING)
            QVERIFY2(d->size > 1, qPrintable(name));
        else
            QCOMPARE(d->size, SANE_Int(sizeof(SANE_Word)));
    }
}

void TestSimOptions::constraints_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("constraint");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QStringList>("values"); // string list members, or range min,max

    // Short names for types and constraints keep the rows below on few lines.
    const int S = SANE_TYPE_STRING, I = SANE_TYPE_INT, F = SANE_TYPE_FIXED;
    const int list = SANE_CONSTRAINT_STRING_LIST, range = SANE_CONSTRAINT_RANGE,
              words = SANE_CONSTRAINT_WORD_LIST;
    const QStringList yesNo{"yes", "no"};
    const QStringList modes{"Lineart", "Gray", "Color"};
    const int D = SimEnvironment::Dudiv, V = SimEnvironment::Vuvud, K = SimEnvironment::Kzmss;

    QTest::newRow("dudiv source") << D << "source" << S << list << 0
                                  << QStringList{"Flatbed", "ADF Front", "ADF Back", "ADF Duplex"};
    QTest::newRow("dudiv mode") << D << "mode" << S << list << 0 << modes;
    QTest::newRow("dudiv resolution")
        << D << "resolution" << I << range << int(SANE_UNIT_DPI) << QStringList{"50", "600"};
    QTest::newRow("dudiv paper-size")
        << D << "paper-size" << S << list << 0 << QStringList{"Custom", "A4", "Letter"};
    QTest::newRow("dudiv page-width")
        << D << "page-width" << F << range << int(SANE_UNIT_MM) << QStringList{"0", "215.9"};
    QTest::newRow("dudiv br-y") << D << "br-y" << F << range << int(SANE_UNIT_MM)
                                << QStringList{"0", "355.6"};
    QTest::newRow("dudiv bw-mode")
        << D << "bw-mode" << S << list << 0 << QStringList{"iQTS", "SQTS", "Threshold"};
    QTest::newRow("dudiv tone-adjustment")
        << D << "tone-adjustment" << S << list << 0 << QStringList{"Custom"};
    QTest::newRow("dudiv multifeed-detection")
        << D << "multifeed-detection" << S << list << 0 << QStringList{"Stop"};
    QTest::newRow("dudiv color-cleanup")
        << D << "color-cleanup" << S << list << 0 << QStringList{"None"};
    // These switches are string lists offering yes and no, not SANE_TYPE_BOOL.
    for (const char *o : {"page-auto", "jpeg", "blank-page-skip", "hole-punch-removal",
                          "front-back-merging", "imprinter"})
        QTest::newRow(qPrintable(QString("dudiv %1").arg(o))) << D << o << S << list << 0 << yesNo;
    QTest::newRow("dudiv jpeg-quality")
        << D << "jpeg-quality" << I << range << int(SANE_UNIT_PERCENT) << QStringList{"1", "100"};
    // The imprinter text has no constraint, so values is empty and only type and unit are checked.
    QTest::newRow("dudiv string") << D << "string" << S << int(SANE_CONSTRAINT_NONE) << 0
                                  << QStringList{};
    QTest::newRow("vuvud source") << V << "source" << S << list << 0
                                  << QStringList{"ADF Front", "ADF Back", "ADF Duplex"};
    // For word lists the two values are the first and last entries, not a minimum and maximum.
    QTest::newRow("vuvud resolution")
        << V << "resolution" << I << words << int(SANE_UNIT_DPI) << QStringList{"100", "600"};
    QTest::newRow("vuvud depth") << V << "depth" << I << words << int(SANE_UNIT_BIT)
                                 << QStringList{"8", "16"};
    QTest::newRow("vuvud bw-mode")
        << V << "bw-mode" << S << list << 0 << QStringList{"iQTS", "SQTS", "Threshold"};
    QTest::newRow("kzmss source") << K << "source" << S << list << 0 << QStringList{"Flatbed"};
    QTest::newRow("kzmss mode") << K << "mode" << S << list << 0 << modes;
    QTest::newRow("kzmss resolution")
        << K << "resolution" << I << words << int(SANE_UNIT_DPI) << QStringList{"75", "1200"};
    QTest::newRow("kzmss time-scan") << K << "time-scan" << S << list << 0 << yesNo;
    QTest::newRow("kzmss threshold")
        << K << "threshold" << I << range << 0 << QStringList{"0", "255"};
}

void TestSimOptions::constraints()
{
    QFETCH(int, family);
    QFETCH(QString, option);
    QFETCH(int, type);
    QFETCH(int, constraint);
    QFETCH(int, unit);
    QFETCH(QStringList, values);
    SimFixture f;
    QVERIFY(f.start());
    SaneDevice dev(*f.sane, deviceOf[family]);
    const SANE_Option_Descriptor *d = dev.descriptor(option);
    QVERIFY(d);
    QCOMPARE(int(d->type), type);
    QCOMPARE(int(d->constraint_type), constraint);
    QCOMPARE(int(d->unit), unit);
    // For a string list, every expected value must be offered, and every offered string must fit
    // the option size together with its zero.
    if (constraint == SANE_CONSTRAINT_STRING_LIST) {
        QStringList offered;
        for (int i = 0; d->constraint.string_list[i]; ++i) {
            offered << d->constraint.string_list[i];
            QVERIFY(int(strlen(d->constraint.string_list[i])) < d->size);
        }
        for (const QString &v : values)
            QVERIFY2(offered.contains(v), qPrintable(v + " not in " + offered.join(',')));
    } else if (constraint == SANE_CONSTRAINT_RANGE) {
        // Fixed bounds are compared in units as printed by QString::number, so the bound 0 prints
        // as "0" and 215.9 mm as "215.9".
        auto show = [&](SANE_Word w) {
            return type == SANE_TYPE_FIXED ? QString::number(SANE_UNFIX(w)) : QString::number(w);
        };
        QCOMPARE(show(d->constraint.range->min), values[0]);
        QCOMPARE(show(d->constraint.range->max), values[1]);
    } else if (constraint == SANE_CONSTRAINT_WORD_LIST) {
        const SANE_Word *w = d->constraint.word_list;
        // word_list[0] holds the count, so w[1] is the first value and w[w[0]] the last; at least
        // two values are required.
        QVERIFY(w[0] >= 2);
        QCOMPARE(QString::number(w[1]), values[0]);
        QCOMPARE(QString::number(w[w[0]]), values[1]);
    }
}

void TestSimOptions::dependentOptions_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QStringList>("settings"); // name=value, applied in order
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("active");

    const int D = SimEnvironment::Dudiv, V = SimEnvironment::Vuvud, K = SimEnvironment::Kzmss;
    // Rows without settings check the state right after opening; here page-width starts inactive,
    // so paper-size does not start as Custom.
    QTest::newRow("page-width needs Custom") << D << QStringList{} << "page-width" << false;
    QTest::newRow("page-width with Custom")
        << D << QStringList{"paper-size=Custom"} << "page-width" << true;
    // Flatbed turns page-width off again after Custom was chosen, so the order of settings decides
    // the result.
    QTest::newRow("page-width not on flatbed")
        << D << QStringList{"paper-size=Custom", "source=Flatbed"} << "page-width" << false;
    QTest::newRow("paper-size not on flatbed")
        << D << QStringList{"source=Flatbed"} << "paper-size" << false;
    QTest::newRow("area on flatbed") << D << QStringList{"source=Flatbed"} << "tl-x" << true;
    QTest::newRow("area not with page-auto")
        << D << QStringList{"source=Flatbed", "page-auto=yes"} << "tl-x" << false;
    QTest::newRow("page-auto-priority")
        << D << QStringList{"page-auto=yes"} << "page-auto-priority" << true;
    QTest::newRow("cropping not on flatbed")
        << D << QStringList{"source=Flatbed"} << "cropping" << false;
    QTest::newRow("bw-mode needs Lineart") << D << QStringList{} << "bw-mode" << false;
    QTest::newRow("iQTS sub-option")
        << D << QStringList{"mode=Lineart", "bw-mode=iQTS"} << "bw-iqts-sensitivity" << true;
    QTest::newRow("threshold needs Threshold")
        << D << QStringList{"mode=Lineart", "bw-mode=SQTS"} << "threshold" << false;
    QTest::newRow("threshold with Threshold")
        << D << QStringList{"mode=Lineart", "bw-mode=Threshold"} << "threshold" << true;
    QTest::newRow("gamma with Custom tone")
        << D << QStringList{"tone-adjustment=Custom"} << "gamma" << true;
    QTest::newRow("mf-length with Stop")
        << D << QStringList{"multifeed-detection=Stop"} << "mf-length" << true;
    QTest::newRow("jpeg-quality with jpeg")
        << D << QStringList{"jpeg=yes"} << "jpeg-quality" << true;
    QTest::newRow("hole fill with removal")
        << D << QStringList{"hole-punch-removal=yes"} << "hole-punch-removal-fillcolor" << true;
    QTest::newRow("cleanness with None")
        << D << QStringList{} << "color-cleanup-cleanness" << false;
    QTest::newRow("cleanness with Low")
        << D << QStringList{"color-cleanup=Low"} << "color-cleanup-cleanness" << true;
    QTest::newRow("imprinter text") << D << QStringList{"imprinter=yes"} << "string" << true;
    QTest::newRow("back side with merging")
        << D << QStringList{"front-back-merging=yes"} << "back-side-rotation" << true;
    // For vuvud, Lineart turns depth off, matching the depth word list of 8 and 16 in
    // constraints_data.
    QTest::newRow("vuvud depth not in Lineart")
        << V << QStringList{"mode=Lineart"} << "depth" << false;
    QTest::newRow("vuvud mf-overlapping")
        << V << QStringList{"multifeed-detection=Stop"} << "mf-overlapping" << true;
    QTest::newRow("vuvud area needs Custom") << V << QStringList{} << "br-x" << false;
    QTest::newRow("kzmss dropout not in Color")
        << K << QStringList{"mode=Color"} << "dropoutcolor" << false;
    QTest::newRow("kzmss dropout in Gray")
        << K << QStringList{"mode=Gray"} << "dropoutcolor" << true;
    QTest::newRow("kzmss threshold in Lineart")
        << K << QStringList{"mode=Lineart"} << "threshold" << true;
    QTest::newRow("kzmss interval") << K << QStringList{"time-scan=yes"} << "interval-time" << true;
    QTest::newRow("kzmss page-height")
        << K << QStringList{"paper-size=Custom"} << "page-height" << true;
}

void TestSimOptions::dependentOptions()
{
    QFETCH(int, family);
    QFETCH(QStringList, settings);
    QFETCH(QString, option);
    QFETCH(bool, active);
    SimFixture f;
    QVERIFY(f.start());
    SaneDevice dev(*f.sane, deviceOf[family]);
    // Taken before any setting, so that a change in state can be tied to a RELOAD_OPTIONS flag
    // from one of the sets.
    bool wasActive = dev.isActive(option);
    bool reloadSeen = false;
    for (const QString &s : settings) {
        // section splits at the first "=" only, so a value may itself contain "=".
        const QString name = s.section('=', 0, 0), value = s.section('=', 1);
        SANE_Int info = 0;
        QCOMPARE(dev.setText(name, value, &info), SANE_STATUS_GOOD);
        // The flag may come from any set in the sequence, not only the last.
        reloadSeen = reloadSeen || (info & SANE_INFO_RELOAD_OPTIONS);
    }
    QCOMPARE(dev.isActive(option), active);
    // Only a change of state demands the flag; when the state stays, reloadSeen is not checked.
    if (wasActive != active)
        QVERIFY(reloadSeen);
    // An inactive option can be neither read nor set; an active one reads back what was set.
    SANE_Word w = 0;
    // One 256-byte zeroed buffer serves for words and strings alike when reading; an inactive
    // option must be refused whatever buffer is passed.
    QByteArray buf(256, '\0');
    const SANE_Status get = f.sane->control_(dev.handle(), dev.optionIndex(option),
                                             SANE_ACTION_GET_VALUE, buf.data(), nullptr);
    QCOMPARE(get, active ? SANE_STATUS_GOOD : SANE_STATUS_INVAL);
    // Setting an inactive option is refused too; a string option gets the zeroed buffer, any other
    // type the word 0.
    if (!active)
        QCOMPARE(f.sane->control_(dev.handle(), dev.optionIndex(option), SANE_ACTION_SET_VALUE,
                                  dev.descriptor(option)->type == SANE_TYPE_STRING
                                      ? static_cast<void *>(buf.data())
                                      : static_cast<void *>(&w),
                                  nullptr),
                 SANE_STATUS_INVAL);
}

void TestSimOptions::badValues_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("inexact");
    QTest::addColumn<QString>("readBack");

    const int D = SimEnvironment::Dudiv, V = SimEnvironment::Vuvud, K = SimEnvironment::Kzmss;
    const int good = SANE_STATUS_GOOD, inval = SANE_STATUS_INVAL;
    // Integers outside the range are clamped to the nearest bound with INEXACT: 10000 becomes 600
    // and -3 becomes 50, while 333 inside the range is kept exactly.
    QTest::newRow("range above") << D << QStringList{} << "resolution"
                                 << "10000" << good << true << "600";
    QTest::newRow("range below") << D << QStringList{} << "resolution"
                                 << "-3" << good << true << "50";
    QTest::newRow("range inside") << D << QStringList{} << "resolution"
                                  << "333" << good << false << "333";
    // A value between word-list entries is replaced by a listed one, 250 by 240 for vuvud, and
    // flagged INEXACT.
    QTest::newRow("word list between") << V << QStringList{} << "resolution"
                                       << "250" << good << true << "240";
    QTest::newRow("word list exact") << K << QStringList{} << "resolution"
                                     << "600" << good << false << "600";
    // Fixed values clamp like integers: -5 mm becomes 0 on dudiv once Flatbed activates tl-x, and
    // 400 mm becomes 297 for kzmss br-y.
    QTest::newRow("fixed below") << D << QStringList{"source=Flatbed"} << "tl-x"
                                 << "-5" << good << true << "0";
    QTest::newRow("fixed above") << K << QStringList{} << "br-y"
                                 << "400" << good << true << "297";
    // An unknown list value is refused without INEXACT, and mode keeps its current value, Color.
    QTest::newRow("unknown list value") << D << QStringList{} << "mode"
                                        << "Sepia" << inval << false << "Color";
    // Case is ignored when matching a list value; the stored spelling "Gray" is reported with
    // INEXACT.
    QTest::newRow("list value in other case") << D << QStringList{} << "mode"
                                              << "gray" << good << true << "Gray";
    // get-sc-status accepts only 0 or 1; 2 is refused and 0 stays.
    QTest::newRow("bool not 0 or 1") << D << QStringList{} << "get-sc-status"
                                     << "2" << inval << false << "0";
    // An empty readBack skips reading back, since an inactive option cannot be read.
    QTest::newRow("inactive option") << D << QStringList{} << "page-width"
                                     << "100" << inval << false << "";
}

void TestSimOptions::badValues()
{
    QFETCH(int, family);
    QFETCH(QStringList, settings);
    QFETCH(QString, option);
    QFETCH(QString, value);
    QFETCH(int, status);
    QFETCH(bool, inexact);
    QFETCH(QString, readBack);
    SimFixture f;
    QVERIFY(f.start());
    SaneDevice dev(*f.sane, deviceOf[family]);
    for (const QString &s : settings)
        QCOMPARE(dev.setText(s.section('=', 0, 0), s.section('=', 1)), SANE_STATUS_GOOD);
    SANE_Int info = 0;
    // info starts at 0 so that a refused set, which may leave it untouched, reads as not inexact.
    QCOMPARE(int(dev.setText(option, value, &info)), status);
    QCOMPARE(bool(info & SANE_INFO_INEXACT), inexact);
    if (!readBack.isEmpty())
        QCOMPARE(dev.text(option), readBack);
    // A value that was taken is written back as stored, as frontends report rounding from it.
    if (status != SANE_STATUS_GOOD)
        return;
    // The raw call writes the stored value back into the caller's buffer, so that buffer must
    // equal readBack: "gray" comes back as "Gray", 10000 as 600.
    const SANE_Option_Descriptor *d = dev.descriptor(option);
    const int index = dev.optionIndex(option);
    if (d->type == SANE_TYPE_STRING) {
        QByteArray buf(d->size, '\0');
        memcpy(buf.data(), value.toUtf8().constData(), qMin(value.size(), d->size - 1));
        f.sane->control_(dev.handle(), index, SANE_ACTION_SET_VALUE, buf.data(), nullptr);
        QCOMPARE(QString::fromUtf8(buf.constData()), readBack);
    } else {
        // Built the same way as setText does, so the raw set sees the same value as the first one.
        SANE_Word w = d->type == SANE_TYPE_FIXED ? SANE_FIX(value.toDouble()) : value.toInt();
        f.sane->control_(dev.handle(), index, SANE_ACTION_SET_VALUE, &w, nullptr);
        QCOMPARE(d->type == SANE_TYPE_FIXED ? QString::number(SANE_UNFIX(w)) : QString::number(w),
                 readBack);
    }
}

// A string buffer without its terminating zero is read only up to the option size.
void TestSimOptions::unterminatedStrings()
{
    SimFixture f;
    QVERIFY(f.start());
    SaneDevice dev(*f.sane, deviceOf[SimEnvironment::Dudiv]);
    // imprinter=yes makes "string" active, so it can be set at all.
    QCOMPARE(dev.setText("imprinter", "yes"), SANE_STATUS_GOOD);
    for (const char *option : {"mode", "string"}) {
        const SANE_Option_Descriptor *d = dev.descriptor(option);
        // Fills the whole option size with "y" and leaves no zero anywhere.
        QByteArray raw(d->size, 'y');
        SANE_Int info = 0;
        const SANE_Status s = f.sane->control_(dev.handle(), dev.optionIndex(option),
                                               SANE_ACTION_SET_VALUE, raw.data(), &info);
        // A list option refuses the unterminated value; a free string keeps its first size - 1
        // bytes and reports INEXACT.
        if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
            QCOMPARE(s, SANE_STATUS_INVAL);
        } else {
            QCOMPARE(s, SANE_STATUS_GOOD);
            QVERIFY(info & SANE_INFO_INEXACT);
            QCOMPARE(dev.getString(option), QByteArray(d->size - 1, 'y'));
        }
    }
}

void TestSimOptions::invalidRequests()
{
    SimFixture f;
    QVERIFY(f.start());
    SaneDevice dev(*f.sane, deviceOf[SimEnvironment::Vuvud]);
    SANE_Int count = 0;
    QCOMPARE(f.sane->control_(dev.handle(), 0, SANE_ACTION_GET_VALUE, &count, nullptr),
             SANE_STATUS_GOOD);
    // The count covers option 0 and group entries as well, and the vuvud table brings it above 19.
    QVERIFY(count > 19);
    // Indexes at the count or below zero have no descriptor, and getting a value at the count is
    // refused.
    QVERIFY(!f.sane->descriptor_(dev.handle(), count));
    QVERIFY(!f.sane->descriptor_(dev.handle(), -1));
    SANE_Word w = 1;
    QCOMPARE(f.sane->control_(dev.handle(), count, SANE_ACTION_GET_VALUE, &w, nullptr),
             SANE_STATUS_INVAL);
    // Option 0, the count, can be read but not set.
    QCOMPARE(f.sane->control_(dev.handle(), 0, SANE_ACTION_SET_VALUE, &w, nullptr),
             SANE_STATUS_INVAL);
    // A null value pointer is refused even for a valid option.
    QCOMPARE(f.sane->control_(dev.handle(), dev.optionIndex("resolution"), SANE_ACTION_GET_VALUE,
                              nullptr, nullptr),
             SANE_STATUS_INVAL);
    // Index 1 of this table is a group entry, which holds no value to read.
    const SANE_Option_Descriptor *group = f.sane->descriptor_(dev.handle(), 1);
    QCOMPARE(group->type, SANE_TYPE_GROUP);
    QCOMPARE(f.sane->control_(dev.handle(), 1, SANE_ACTION_GET_VALUE, &w, nullptr),
             SANE_STATUS_INVAL);
    // While a page is delivered the options are fixed; after a cancel they can change again.
    QCOMPARE(dev.start(), SANE_STATUS_GOOD);
    // Between start and cancel every set returns DEVICE_BUSY; no page is read here.
    QCOMPARE(dev.setWord("resolution", 300), SANE_STATUS_DEVICE_BUSY);
    dev.cancel();
    QCOMPARE(dev.setWord("resolution", 300), SANE_STATUS_GOOD);
}

void TestSimOptions::automaticValue()
{
    SimFixture f;
    QVERIFY(f.start());
    SaneDevice dev(*f.sane, deviceOf[SimEnvironment::Dudiv]);
    QCOMPARE(dev.setText("mode", "Lineart"), SANE_STATUS_GOOD);
    QCOMPARE(dev.setText("bw-mode", "Threshold"), SANE_STATUS_GOOD);
    // The two sets make threshold active; it must offer SANE_CAP_AUTOMATIC for SET_AUTO to apply.
    QVERIFY(dev.descriptor("threshold")->cap & SANE_CAP_AUTOMATIC);
    // Set to 10 first so that the automatic value 128 is seen replacing it.
    QCOMPARE(dev.setWord("threshold", 10), SANE_STATUS_GOOD);
    QCOMPARE(f.sane->control_(dev.handle(), dev.optionIndex("threshold"), SANE_ACTION_SET_AUTO,
                              nullptr, nullptr),
             SANE_STATUS_GOOD);
    QCOMPARE(dev.getWord("threshold"), 128);
    // resolution does not offer automatic setting, so SET_AUTO on it is refused.
    QCOMPARE(f.sane->control_(dev.handle(), dev.optionIndex("resolution"), SANE_ACTION_SET_AUTO,
                              nullptr, nullptr),
             SANE_STATUS_INVAL);
}

void TestSimOptions::recordsSettingsInOrder()
{
    SimFixture f;
    QVERIFY(f.start());
    const QString name = deviceOf[SimEnvironment::Dudiv];
    {
        SaneDevice dev(*f.sane, name);
        QCOMPARE(dev.setText("source", "Flatbed"), SANE_STATUS_GOOD);
        // Clamped by the device, yet recorded as written, "9999".
        QCOMPARE(dev.setText("resolution", "9999"), SANE_STATUS_GOOD);
        QCOMPARE(dev.setText("paper-size", "A4"), SANE_STATUS_INVAL); // inactive on flatbed
        QCOMPARE(dev.setText("tl-x", "12.5"), SANE_STATUS_GOOD);
        // A tab in the value is refused, yet the record keeps the exact value with its tab.
        QCOMPARE(dev.setText("string", "a\tb"), SANE_STATUS_INVAL);
    }
    {
        SaneDevice again(*f.sane, name);
        QCOMPARE(again.setText("mode", "Gray"), SANE_STATUS_GOOD);
    }
    // Failed sets are recorded as well, with their status, so all six calls appear in call order.
    const QVector<SimRecordEntry> r = f.env->readRecord(SimEnvironment::Dudiv);
    QCOMPARE(r.size(), 6);
    const QStringList options{"source", "resolution", "paper-size", "tl-x", "string", "mode"};
    const QStringList values{"Flatbed", "9999", "A4", "12.5", "a\tb", "Gray"};
    const QList<int> statuses{SANE_STATUS_GOOD, SANE_STATUS_GOOD,  SANE_STATUS_INVAL,
                              SANE_STATUS_GOOD, SANE_STATUS_INVAL, SANE_STATUS_GOOD};
    const QList<int> orders{1, 2, 3, 4, 5, 1};
    for (int i = 0; i < r.size(); ++i) {
        QCOMPARE(r[i].device, name);
        QCOMPARE(r[i].option, options[i]);
        QCOMPARE(r[i].value, values[i]);
        QCOMPARE(r[i].status, statuses[i]);
        QCOMPARE(r[i].order, orders[i]);
    }
    // Clamping 9999 sets INEXACT, and a new resolution also flags RELOAD_PARAMS.
    QVERIFY(r[1].info & SANE_INFO_INEXACT);
    QVERIFY(r[1].info & SANE_INFO_RELOAD_PARAMS);
    // Records are kept per family; the vuvud record, cleared by the fixture, stays empty.
    QVERIFY(f.env->readRecord(SimEnvironment::Vuvud).isEmpty());
}

QTEST_GUILESS_MAIN(TestSimOptions)
#include "tst_simoptions.moc"
