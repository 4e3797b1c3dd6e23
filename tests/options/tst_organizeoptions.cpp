/*
 * Tests ScannerOption::OrganizeOptions, which takes a client's name-to-value settings and a device
 * name and returns the settings that device's family accepts, in that family's fixed order. The
 * family comes from the device name's prefix ("dudiv:", "vuvud:" or "kzmss:QV210"); within a
 * family, switch options such as source, bw-mode, tone-adjustment or imprinter decide which
 * dependent options are kept. The same call replaces organizedOptions with the result, sets
 * isFlatbed, and leaves settings it did not place in pendingOptions. The *All lists hold every
 * option of a family with values that enable its dependants, the *AllPlaced lists the order
 * expected back, and With and Without derive further rows from both.
 */
#include "scanneroption.h"

#include <QtTest>

namespace
{

// "name=value" lines to settings; the value is everything after the first "=".
QHash<QString, QString> Settings(const QStringList &lines)
{
    QHash<QString, QString> settings;
    // section('=', 0, 0) is the text before the first '=', section('=', 1) all of it after, so
    // "a=b=c" gives a mapped to "b=c" and a line without '=' gives an empty value; a repeated name
    // keeps its last line's value.
    for (const QString &line : lines)
        settings.insert(line.section('=', 0, 0), line.section('=', 1));
    return settings;
}

QStringList Lines(const QVector<QPair<QString, QString>> &pairs)
{
    // Keeps the pair order unchanged, since the order is what organize compares.
    QStringList lines;
    for (const auto &pair : pairs)
        lines << pair.first + "=" + pair.second;
    return lines;
}

const QString dudiv = "dudiv:libusb:001:004";
const QString vuvud = "vuvud:libusb:002:007";
// The QV210 family needs the model after "kzmss:"; the row with "kzmss:QV300:usb:3" expects
// nothing placed.
const QString qv210 = "kzmss:QV210:usb:3";

// Every option of a family's table, sent with the values that enable all dependent options.
const QStringList dudivAll = {"get-sc-error=e",
                              "get-sc-status=s",
                              "font-direction=fd",
                              "font-type=ft",
                              "counter-step=cs",
                              "initial-counter-value=ic",
                              "offset=of",
                              "string=st",
                              "imprinter=yes",
                              "color-cleanup-cleanness=cc",
                              "color-cleanup=Red",
                              "back-side-rotation=br",
                              "back-side-location=bl",
                              "front-back-merging=yes",
                              "split-image=si",
                              "rotation=ro",
                              "hole-punch-removal-mode=hm",
                              "hole-punch-removal-fillcolor=hf",
                              "hole-punch-removal=yes",
                              "edge-repair=er",
                              "autofeed=af",
                              "jpeg-quality=jq",
                              "jpeg-type=jt",
                              "jpeg=yes",
                              "blank-page-skip-sensitivity=bs",
                              "blank-page-skip=yes",
                              "cleanup-sharpness=sh",
                              "dropoutcolor=dc",
                              "prepick=pp",
                              "mf-length=ml",
                              "mf-overlapping=mo",
                              "multifeed-detection=Stop",
                              "gamma=ga",
                              "highlight=hi",
                              "shadow=sd",
                              "contrast=co",
                              "brightness=bt",
                              "tone-adjustment=Custom",
                              "threshold=th",
                              "bw-sqts-variance=sv",
                              "bw-iqts-background-threshold=ib",
                              "bw-iqts-sensitivity=is",
                              "bw-mode=iQTS",
                              "bgcolor=bg",
                              "cropping=cr",
                              "page-auto-priority=pp2",
                              "br-y=by",
                              "br-x=bx",
                              "tl-y=ty",
                              "tl-x=tx",
                              "page-height=ph",
                              "page-width=pw",
                              "paper-size=Custom",
                              "page-auto=no",
                              "resolution=300",
                              "mode=Lineart",
                              "source=ADF Front"};
// Settings reach OrganizeOptions as a hash, so the order here comes from the method, not from
// dudivAll's reversed order. Source, mode and resolution lead, page and image options follow with
// each switch right before its dependants, and get-sc-status and get-sc-error close the list.
// threshold, bw-sqts-variance and page-auto-priority are absent because bw-mode is iQTS and
// page-auto is no.
const QStringList dudivAllPlaced = {"source=ADF Front",
                                    "mode=Lineart",
                                    "resolution=300",
                                    "page-auto=no",
                                    "paper-size=Custom",
                                    "page-width=pw",
                                    "page-height=ph",
                                    "tl-x=tx",
                                    "tl-y=ty",
                                    "br-x=bx",
                                    "br-y=by",
                                    "cropping=cr",
                                    "bgcolor=bg",
                                    "bw-mode=iQTS",
                                    "bw-iqts-sensitivity=is",
                                    "bw-iqts-background-threshold=ib",
                                    "tone-adjustment=Custom",
                                    "brightness=bt",
                                    "contrast=co",
                                    "shadow=sd",
                                    "highlight=hi",
                                    "gamma=ga",
                                    "multifeed-detection=Stop",
                                    "mf-overlapping=mo",
                                    "mf-length=ml",
                                    "prepick=pp",
                                    "dropoutcolor=dc",
                                    "cleanup-sharpness=sh",
                                    "blank-page-skip=yes",
                                    "blank-page-skip-sensitivity=bs",
                                    "jpeg=yes",
                                    "jpeg-type=jt",
                                    "jpeg-quality=jq",
                                    "autofeed=af",
                                    "edge-repair=er",
                                    "hole-punch-removal=yes",
                                    "hole-punch-removal-fillcolor=hf",
                                    "hole-punch-removal-mode=hm",
                                    "rotation=ro",
                                    "split-image=si",
                                    "front-back-merging=yes",
                                    "back-side-location=bl",
                                    "back-side-rotation=br",
                                    "color-cleanup=Red",
                                    "color-cleanup-cleanness=cc",
                                    "imprinter=yes",
                                    "string=st",
                                    "offset=of",
                                    "initial-counter-value=ic",
                                    "counter-step=cs",
                                    "font-type=ft",
                                    "font-direction=fd",
                                    "get-sc-status=s",
                                    "get-sc-error=e"};

// The vuvud family has no jpeg, imprinter, hole-punch, prepick, mf-length, bgcolor, edge-repair or
// page-auto-priority options; bw-mode is Threshold here, so threshold is expected to be placed.
const QStringList vuvudAll = {"get-sc-error=e",
                              "get-sc-status=s",
                              "color-cleanup-cleanness=cc",
                              "color-cleanup=Red",
                              "back-side-rotation=br",
                              "back-side-location=bl",
                              "front-back-merging=yes",
                              "split-image=si",
                              "rotation=ro",
                              "autofeed=af",
                              "blank-page-skip-sensitivity=bs",
                              "blank-page-skip=yes",
                              "cleanup-sharpness=sh",
                              "dropoutcolor=dc",
                              "mf-overlapping=mo",
                              "multifeed-detection=Stop",
                              "gamma=ga",
                              "highlight=hi",
                              "shadow=sd",
                              "contrast=co",
                              "brightness=bt",
                              "tone-adjustment=Custom",
                              "threshold=th",
                              "bw-mode=Threshold",
                              "cropping=cr",
                              "br-y=by",
                              "br-x=bx",
                              "tl-y=ty",
                              "tl-x=tx",
                              "page-height=ph",
                              "page-width=pw",
                              "paper-size=Custom",
                              "page-auto=no",
                              "resolution=300",
                              "mode=Lineart",
                              "source=Flatbed"};
// Although source is Flatbed, cropping and the multifeed options are kept, unlike for dudiv, and
// isFlatbed stays false.
const QStringList vuvudAllPlaced = {"source=Flatbed",
                                    "mode=Lineart",
                                    "resolution=300",
                                    "page-auto=no",
                                    "paper-size=Custom",
                                    "page-width=pw",
                                    "page-height=ph",
                                    "tl-x=tx",
                                    "tl-y=ty",
                                    "br-x=bx",
                                    "br-y=by",
                                    "cropping=cr",
                                    "bw-mode=Threshold",
                                    "threshold=th",
                                    "tone-adjustment=Custom",
                                    "brightness=bt",
                                    "contrast=co",
                                    "shadow=sd",
                                    "highlight=hi",
                                    "gamma=ga",
                                    "multifeed-detection=Stop",
                                    "mf-overlapping=mo",
                                    "dropoutcolor=dc",
                                    "cleanup-sharpness=sh",
                                    "blank-page-skip=yes",
                                    "blank-page-skip-sensitivity=bs",
                                    "autofeed=af",
                                    "rotation=ro",
                                    "split-image=si",
                                    "front-back-merging=yes",
                                    "back-side-location=bl",
                                    "back-side-rotation=br",
                                    "color-cleanup=Red",
                                    "color-cleanup-cleanness=cc",
                                    "get-sc-status=s",
                                    "get-sc-error=e"};

// mode Lineart keeps threshold and dropoutcolor, and time-scan=yes keeps interval-time; source=ADF
// still leaves isFlatbed true for this family.
const QStringList qv210All = {
    "interval-time=5", "time-scan=yes",  "dropoutcolor=Red", "contrast=co",       "brightness=bt",
    "threshold=th",    "page-height=ph", "page-width=pw",    "paper-size=Custom", "page-auto=no",
    "resolution=300",  "mode=Lineart",   "source=ADF"};
const QStringList qv210AllPlaced = {
    "source=ADF",       "mode=Lineart",   "resolution=300", "page-auto=no",  "paper-size=Custom",
    "page-width=pw",    "page-height=ph", "threshold=th",   "brightness=bt", "contrast=co",
    "dropoutcolor=Red", "time-scan=yes",  "interval-time=5"};

// The lines of `all` with the given names replaced by new values or, without "=", removed.
QStringList With(QStringList all, const QStringList &changes)
{
    for (const QString &change : changes) {
        const QString name = change.section('=', 0, 0);
        // Walks backward so removeAt never shifts lines still to be checked, and drops every line
        // with that name, not just the first.
        for (int i = all.size() - 1; i >= 0; --i) {
            if (all[i].section('=', 0, 0) == name)
                all.removeAt(i);
        }
        // The new line goes to the end; its place does not matter because OrganizeOptions
        // reorders. For example, With(dudivAll, {"source=Flatbed"}) removes "source=ADF Front" and
        // ends with "source=Flatbed".
        if (change.contains('='))
            all << change;
    }
    return all;
}

// The lines of `placed` without the given names, and with changed values kept in place.
QStringList Without(QStringList placed, const QStringList &names, const QStringList &changed = {})
{
    // Walks backward for the same reason as With; a changed value overwrites the line in place, so
    // "source=ADF Front" at the head of dudivAllPlaced becomes "source=Flatbed" at the head.
    for (int i = placed.size() - 1; i >= 0; --i) {
        const QString name = placed[i].section('=', 0, 0);
        if (names.contains(name))
            placed.removeAt(i);
        for (const QString &change : changed) {
            if (change.section('=', 0, 0) == name)
                placed[i] = change;
        }
    }
    return placed;
}

} // namespace

// Ordering and filtering of a client's option settings by scanner family.
class TestOrganizeOptions : public QObject
{
    Q_OBJECT

private slots:
    void organize_data()
    {
        // flatbed is the isFlatbed value OrganizeOptions must leave behind for the row.
        QTest::addColumn<QString>("device");
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<QStringList>("placed");
        QTest::addColumn<bool>("flatbed");

        // dudiv
        QTest::newRow("dudiv all, feeder, custom paper, iQTS")
            << dudiv << dudivAll << dudivAllPlaced << false;
        // With mode Lineart, SQTS keeps only bw-sqts-variance among the bw dependants; threshold
        // and bw-iqts-sensitivity are dropped.
        QTest::newRow("dudiv bw-mode SQTS")
            << dudiv
            << QStringList{"threshold=1", "bw-iqts-sensitivity=5", "bw-sqts-variance=3",
                           "bw-mode=SQTS", "mode=Lineart"}
            << QStringList{"mode=Lineart", "bw-mode=SQTS", "bw-sqts-variance=3"} << false;
        // source exactly "Flatbed" sets isFlatbed and drops paper-size and cropping, while tl-x
        // stays with page-auto=no even though paper-size is not Custom, unlike on the feeder.
        QTest::newRow("dudiv flatbed sample")
            << dudiv << QStringList{"source=Flatbed", "mode=Lineart",
                                    "bw-mode=iQTS",   "bw-iqts-sensitivity=5",
                                    "page-auto=no",   "paper-size=A4",
                                    "tl-x=0",         "cropping=yes"}
            << QStringList{"source=Flatbed", "mode=Lineart", "page-auto=no",
                           "tl-x=0",         "bw-mode=iQTS", "bw-iqts-sensitivity=5"}
            << true;
        // On the dudiv flatbed the paper size, cropping, bgcolor, multifeed, prepick and
        // blank-page-skip options go; page-auto-priority is already absent from dudivAllPlaced.
        QTest::newRow("dudiv flatbed all")
            << dudiv << With(dudivAll, {"source=Flatbed"})
            << Without(dudivAllPlaced,
                       {"paper-size", "page-width", "page-height", "cropping", "bgcolor",
                        "multifeed-detection", "mf-overlapping", "mf-length", "prepick",
                        "blank-page-skip", "blank-page-skip-sensitivity"},
                       {"source=Flatbed"})
            << true;
        // page-auto=yes also drops the four corner options; page-auto-priority stays out on the
        // flatbed even with page-auto=yes.
        QTest::newRow("dudiv flatbed page-auto yes")
            << dudiv << With(dudivAll, {"source=Flatbed", "page-auto=yes"})
            << Without(dudivAllPlaced,
                       {"paper-size", "page-width", "page-height", "tl-x", "tl-y", "br-x", "br-y",
                        "cropping", "bgcolor", "multifeed-detection", "mf-overlapping", "mf-length",
                        "prepick", "blank-page-skip", "blank-page-skip-sensitivity"},
                       {"source=Flatbed", "page-auto=yes"})
            << true;
        // Without a source the job counts as feeder, so every option the flatbed drops is placed
        // here, and isFlatbed is false.
        QTest::newRow("dudiv no source is not flatbed")
            << dudiv << QStringList{"blank-page-skip=no", "prepick=on",   "multifeed-detection=Off",
                                    "bgcolor=Black",      "cropping=yes", "paper-size=A4",
                                    "mode=Gray"}
            << QStringList{"mode=Gray",         "paper-size=A4",           "cropping=yes",
                           "bgcolor=Black",     "multifeed-detection=Off", "prepick=on",
                           "blank-page-skip=no"}
            << false;
        // On the feeder, page-auto=yes places page-auto-priority right after it and drops
        // paper-size, page-width, page-height and the corners even though paper-size is Custom.
        QTest::newRow("dudiv page-auto yes on the feeder")
            << dudiv
            << QStringList{"source=ADF Duplex",
                           "page-auto=yes",
                           "page-auto-priority=size",
                           "paper-size=Custom",
                           "page-width=100",
                           "page-height=100",
                           "tl-x=1",
                           "tl-y=1",
                           "br-x=2",
                           "br-y=2"}
            << QStringList{"source=ADF Duplex", "page-auto=yes", "page-auto-priority=size"}
            << false;
        // On the feeder page-width and tl-x need paper-size Custom; with A4 only paper-size and
        // page-auto remain.
        QTest::newRow("dudiv paper-size not Custom")
            << dudiv << QStringList{"paper-size=A4", "page-width=100", "tl-x=1", "page-auto=no"}
            << QStringList{"page-auto=no", "paper-size=A4"} << false;
        // Threshold keeps threshold and drops both the iQTS and the SQTS dependants.
        QTest::newRow("dudiv bw-mode Threshold")
            << dudiv
            << QStringList{"mode=Lineart", "bw-mode=Threshold", "threshold=128",
                           "bw-iqts-sensitivity=5", "bw-sqts-variance=3"}
            << QStringList{"mode=Lineart", "bw-mode=Threshold", "threshold=128"} << false;
        // A bw-mode with no dependants, such as Dither, is placed alone and threshold is dropped.
        QTest::newRow("dudiv bw-mode other value")
            << dudiv << QStringList{"mode=Lineart", "bw-mode=Dither", "threshold=128"}
            << QStringList{"mode=Lineart", "bw-mode=Dither"} << false;
        // bw-mode and its dependants need mode Lineart; with Gray only mode remains.
        QTest::newRow("dudiv bw-mode dropped outside Lineart")
            << dudiv << QStringList{"mode=Gray", "bw-mode=Threshold", "threshold=128"}
            << QStringList{"mode=Gray"} << false;
        // Without any mode, bw-mode and its dependants are all dropped, so nothing is placed.
        QTest::newRow("dudiv bw-mode dropped without mode")
            << dudiv << QStringList{"bw-mode=iQTS", "bw-iqts-sensitivity=5"} << QStringList()
            << false;
        // color-cleanup None drops the cleanness option.
        QTest::newRow("dudiv color-cleanup None")
            << dudiv << QStringList{"color-cleanup=None", "color-cleanup-cleanness=3"}
            << QStringList{"color-cleanup=None"} << false;
        // With color-cleanup absent, the cleanness option is still placed on its own.
        QTest::newRow("dudiv color-cleanup missing")
            << dudiv << QStringList{"color-cleanup-cleanness=3"}
            << QStringList{"color-cleanup-cleanness=3"} << false;
        // Each switch set off is placed with its new value while its dependants go; prepick,
        // edge-repair, autofeed and dropoutcolor stay because none of these switches governs them.
        QTest::newRow("dudiv switches off")
            << dudiv
            << With(dudivAll,
                    {"tone-adjustment=Normal", "multifeed-detection=Off", "blank-page-skip=no",
                     "jpeg=no", "hole-punch-removal=no", "front-back-merging=no", "imprinter=no"})
            << Without(dudivAllPlaced,
                       {"brightness",
                        "contrast",
                        "shadow",
                        "highlight",
                        "gamma",
                        "mf-overlapping",
                        "mf-length",
                        "blank-page-skip-sensitivity",
                        "jpeg-type",
                        "jpeg-quality",
                        "hole-punch-removal-fillcolor",
                        "hole-punch-removal-mode",
                        "back-side-location",
                        "back-side-rotation",
                        "string",
                        "offset",
                        "initial-counter-value",
                        "counter-step",
                        "font-type",
                        "font-direction"},
                       {"tone-adjustment=Normal", "multifeed-detection=Off", "blank-page-skip=no",
                        "jpeg=no", "hole-punch-removal=no", "front-back-merging=no",
                        "imprinter=no"})
            << false;
        // Empty values are never placed, and an empty switch enables nothing: empty mode drops
        // bw-mode and threshold, empty tone-adjustment drops gamma, empty paper-size drops
        // page-width; color-cleanup-cleanness stays, as when color-cleanup is absent.
        QTest::newRow("dudiv empty values judged as empty")
            << dudiv << QStringList{"source=",           "mode=",
                                    "bw-mode=Threshold", "threshold=1",
                                    "tone-adjustment=",  "gamma=2",
                                    "color-cleanup=",    "color-cleanup-cleanness=4",
                                    "paper-size=",       "page-width=9"}
            << QStringList{"color-cleanup-cleanness=4"} << false;
        // "flatbed" in lower case is not Flatbed, so cropping stays and isFlatbed is false;
        // "lineart" drops bw-mode, and "custom" drops page-width.
        QTest::newRow("values compared case-sensitively")
            << dudiv << QStringList{"source=flatbed",    "mode=lineart", "bw-mode=Threshold",
                                    "paper-size=custom", "page-width=9", "cropping=yes"}
            << QStringList{"source=flatbed", "mode=lineart", "paper-size=custom", "cropping=yes"}
            << false;

        // vuvud
        QTest::newRow("vuvud all, flatbed makes no difference")
            << vuvud << vuvudAll << vuvudAllPlaced << false;
        // multifeed-detection Stop keeps mf-overlapping, but vuvud has no mf-length to place.
        QTest::newRow("vuvud has no mf-length")
            << vuvud
            << QStringList{"multifeed-detection=Stop", "mf-overlapping=yes", "mf-length=10"}
            << QStringList{"multifeed-detection=Stop", "mf-overlapping=yes"} << false;
        // page-auto=yes drops paper size and corners as on dudiv; vuvudAll has no
        // page-auto-priority, so none is expected.
        QTest::newRow("vuvud page-auto yes")
            << vuvud << With(vuvudAll, {"page-auto=yes"})
            << Without(vuvudAllPlaced,
                       {"paper-size", "page-width", "page-height", "tl-x", "tl-y", "br-x", "br-y"},
                       {"page-auto=yes"})
            << false;
        // These names appear in dudiv's or QV210's lists but not in vuvud's, so the result is
        // empty; pendingOptions must then hold all of them.
        QTest::newRow("vuvud drops dudiv-only options") << vuvud
                                                        << QStringList{"jpeg=yes",
                                                                       "jpeg-type=t",
                                                                       "prepick=p",
                                                                       "bgcolor=b",
                                                                       "imprinter=yes",
                                                                       "string=s",
                                                                       "edge-repair=e",
                                                                       "hole-punch-removal=yes",
                                                                       "page-auto-priority=p",
                                                                       "time-scan=yes"}
                                                        << QStringList() << false;
        // vuvud places iQTS dependants in the order sensitivity, then background threshold, and
        // drops threshold.
        QTest::newRow("vuvud bw-mode iQTS")
            << vuvud
            << QStringList{"mode=Lineart", "bw-mode=iQTS", "bw-iqts-background-threshold=2",
                           "bw-iqts-sensitivity=1", "threshold=9"}
            << QStringList{"mode=Lineart", "bw-mode=iQTS", "bw-iqts-sensitivity=1",
                           "bw-iqts-background-threshold=2"}
            << false;

        // kzmss:QV210
        QTest::newRow("QV210 all, Lineart") << qv210 << qv210All << qv210AllPlaced << true;
        // Color drops both dropoutcolor and threshold; source Flatbed changes nothing, since QV210
        // is flatbed either way.
        QTest::newRow("QV210 Color drops dropoutcolor and threshold")
            << qv210 << With(qv210All, {"mode=Color", "source=Flatbed"})
            << Without(qv210AllPlaced, {"threshold", "dropoutcolor"},
                       {"mode=Color", "source=Flatbed"})
            << true;
        // Gray drops threshold but keeps dropoutcolor; time-scan=no drops interval-time;
        // page-auto=yes drops paper-size, page-width and page-height, and QV210 has no corner
        // options.
        QTest::newRow("QV210 page-auto yes, no timer")
            << qv210 << With(qv210All, {"page-auto=yes", "time-scan=no", "mode=Gray"})
            << Without(qv210AllPlaced,
                       {"paper-size", "page-width", "page-height", "threshold", "interval-time"},
                       {"page-auto=yes", "time-scan=no", "mode=Gray"})
            << true;
        // QV210 sets isFlatbed true even with no settings at all.
        QTest::newRow("QV210 without settings is flatbed")
            << qv210 << QStringList() << QStringList() << true;
        // "kzmss:" followed by another model is no known family: nothing is placed and isFlatbed
        // is false.
        QTest::newRow("QV210 prefix needs the model")
            << "kzmss:QV300:usb:3" << qv210All << QStringList() << false;

        // Other devices
        QTest::newRow("unknown family") << "test:0" << dudivAll << QStringList() << false;
        // The family prefix is compared case-sensitively, so "DUDIV:" places nothing.
        QTest::newRow("prefix is case-sensitive")
            << "DUDIV:usb" << dudivAll << QStringList() << false;
        // An empty device name matches no family and places nothing.
        QTest::newRow("empty device name") << "" << vuvudAll << QStringList() << false;
    }

    void organize()
    {
        QFETCH(QString, device);
        QFETCH(QStringList, settings);
        QFETCH(QStringList, placed);
        QFETCH(bool, flatbed);

        ScannerOption store;
        // Starts isFlatbed at the opposite of the expected value, so the check below fails unless
        // OrganizeOptions sets it.
        store.isFlatbed = !flatbed;
        // A stale entry the call must discard: organizedOptions is replaced by the result, not
        // appended to.
        store.organizedOptions = {{"stale", "1"}};
        const auto result = store.OrganizeOptions(device, Settings(settings));
        QCOMPARE(Lines(result), placed);
        QCOMPARE(store.organizedOptions, result);
        QCOMPARE(store.isFlatbed, flatbed);

        // What was not placed stays pending, untouched.
        QHash<QString, QString> rest = Settings(settings);
        for (const auto &pair : result)
            rest.remove(pair.first);
        for (auto it = rest.begin(); it != rest.end(); ++it) {
            // Settings with empty values are skipped, so whether they stay pending is not checked.
            if (it.value().isEmpty())
                continue;
            QVERIFY2(store.pendingOptions.value(it.key()) == it.value(), qPrintable(it.key()));
        }
        // A placed setting must not remain in pendingOptions as well.
        for (const auto &pair : result)
            QVERIFY2(!store.pendingOptions.contains(pair.first), qPrintable(pair.first));
    }

    // From the client's JSON to the ordered list, as a scan job runs it.
    void fromClientJson_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QStringList>("placed");
        QTest::addColumn<bool>("flatbed");

        // resolution sent as a number arrives with an empty value and so is not placed; filetype
        // is a configuration key, not an option.
        QTest::newRow("numbers are not sent")
            << R"({"source":"Flatbed","resolution":300,"mode":"Gray","filetype":"1"})"
            << QStringList{"source=Flatbed", "mode=Gray"} << true;
        // cropping is placed on the feeder, while bgcolor is dropped before ordering because this
        // scanner's table lacks it.
        QTest::newRow("option the scanner lacks")
            << R"({"source":"ADF","cropping":"yes","bgcolor":"Black"})"
            << QStringList{"source=ADF", "cropping=yes"} << false;
        // The NUL leaves source with an empty value, so the job is not flatbed and cropping is
        // placed.
        QTest::newRow("NUL cannot make a flatbed job")
            << R"({"source":"Flatbed\u0000x","cropping":"yes"})" << QStringList{"cropping=yes"}
            << false;
        // Text that is not JSON gives no settings, so nothing is placed and isFlatbed is false.
        QTest::newRow("not JSON") << R"(source=Flatbed)" << QStringList() << false;
    }

    void fromClientJson()
    {
        QFETCH(QString, json);
        QFETCH(QStringList, placed);
        QFETCH(bool, flatbed);

        // The scanner offers only these four options, so any other key in the JSON never becomes a
        // setting.
        QHash<QString, Opt_Result> table;
        for (const char *name : {"source", "mode", "resolution", "cropping"}) {
            Opt_Result option;
            option.name = name;
            table.insert(name, option);
        }
        ScannerOption store;
        // The table and current names must be set before GetOptionFromJson, which keeps only the
        // current scanner's option names.
        store.SetAllScannerOptions({{dudiv, table}});
        store.SetCurrentOptionNames(dudiv);
        const auto settings = store.GetOptionFromJson(json);
        QCOMPARE(Lines(store.OrganizeOptions(dudiv, settings)), placed);
        QCOMPARE(store.isFlatbed, flatbed);
    }
};

QTEST_APPLESS_MAIN(TestOrganizeOptions)
#include "tst_organizeoptions.moc"
