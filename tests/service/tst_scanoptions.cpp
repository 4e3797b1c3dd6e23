/*
 * Runs the service against simulated scanners of three families (dudiv, vuvud, kzmss), sends CSCAN
 * commands over one WebSocket client, and then checks what the simulator recorded and what
 * Config.ini holds. initTestCase starts the shared service and connects the client, init clears
 * every family's record before each test, and recorded turns a record into ordered option and
 * value pairs. scannerKeysSurviveRestart uses a service of its own, so restarting it leaves the
 * shared one alone.
 */
#include "simservice.h"

#include <QtTest>

#include <memory>

// A CSCAN's custom settings: the option settings reach the scanner in its family's order, the
// job keys land in "Scanner" of Config.ini, and bad settings text is survived.
class TestScanOptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void settingsReachScannerInOrder_data();
    void settingsReachScannerInOrder();
    void badSettingsText_data();
    void badSettingsText();
    void fileType_data();
    void fileType();
    void scannerKeysSurviveRestart();

private:
    QVector<QPair<QString, QString>> recorded(SimEnvironment::Family family) const;

    // The shared service is created in initTestCase and used by every test except
    // scannerKeysSurviveRestart; unique_ptr lets it be built there rather than together with the
    // test object.
    std::unique_ptr<SimService> service;
    // The one connection that the shared tests send their commands over.
    WsClient client;
};

namespace
{
using Settings = QVector<QPair<QString, QString>>;
const QString dudiv = "dudiv:DV6140-01";
const QString vuvud = "vuvud:VU3100-01";
const QString kzmss = "kzmss:QV210-01";
} // namespace

void TestScanOptions::initTestCase()
{
    service = std::make_unique<SimService>();
    // Every scan job here takes one sheet.
    for (auto family : {SimEnvironment::Dudiv, SimEnvironment::Vuvud, SimEnvironment::Kzmss})
        service->sim.setSheets(family, 1);
    QVERIFY(service->start());
    // The connect reply must carry 2005, and later tests rely on this connection staying open.
    QCOMPARE(service->connect(client).Code, 2005);
}

void TestScanOptions::init()
{
    // Clearing every family before each test keeps one test's settings out of the next test's
    // record.
    for (auto family : {SimEnvironment::Dudiv, SimEnvironment::Vuvud, SimEnvironment::Kzmss})
        service->sim.clearRecord(family);
}

namespace
{
// The replies of a scan job that ran to its end-of-job reply.
bool endsJob(const QList<Envelope> &replies)
{
    // Either end-of-job command counts as an ended job; an empty reply list never does.
    return !replies.isEmpty() &&
           (replies.last().Cmd == "SSCANALL" || replies.last().Cmd == "SSCANMUL");
}
} // namespace

QVector<QPair<QString, QString>> TestScanOptions::recorded(SimEnvironment::Family family) const
{
    // Counted from 1 at each open: all settings of a job follow a single open.
    Settings settings;
    for (const SimRecordEntry &entry : service->sim.readRecord(family)) {
        // An order that does not match the entry's position fails the comparison with a single
        // <order> pair that shows the number; for example orders 1, 2, 1 stop at the third entry,
        // whose order 1 is not 3.
        if (entry.order != settings.size() + 1)
            return {{"<order>", QString::number(entry.order)}};
        settings.append({entry.option, entry.value});
    }
    return settings;
}

void TestScanOptions::settingsReachScannerInOrder_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("json");
    QTest::addColumn<Settings>("expected");

    // The JSON lists its keys in a scrambled order, but the scanner gets them in the family's
    // order: source, mode, resolution, then the paper and lineart options; tl-x and filetype do
    // not reach it in this row.
    QTest::newRow("dudiv feeder lineart, fixed paper")
        << dudiv << R"({"threshold":"100","tl-x":"5","bw-mode":"Threshold","paper-size":"A5",
              "page-auto":"no","resolution":"300","mode":"Lineart","source":"ADF Front",
              "filetype":"3"})"
        << Settings{{"source", "ADF Front"}, {"mode", "Lineart"},  {"resolution", "300"},
                    {"page-auto", "no"},     {"paper-size", "A5"}, {"bw-mode", "Threshold"},
                    {"threshold", "100"}};
    // On Flatbed, paper-size and the feeder options cropping and multifeed-detection are not sent,
    // while the area edges tl-x and br-x are.
    QTest::newRow("dudiv flatbed: area only, no feeder options")
        << dudiv << R"({"source":"Flatbed","page-auto":"no","paper-size":"A4","tl-x":"10",
              "br-x":"100","cropping":"yes","multifeed-detection":"Stop","mode":"Gray"})"
        << Settings{{"source", "Flatbed"},
                    {"mode", "Gray"},
                    {"page-auto", "no"},
                    {"tl-x", "10"},
                    {"br-x", "100"}};
    // With paper-size Custom, page-width and page-height follow it in that order.
    QTest::newRow("dudiv custom paper frame")
        << dudiv << R"({"paper-size":"Custom","page-width":"100","page-height":"150"})"
        << Settings{{"paper-size", "Custom"}, {"page-width", "100"}, {"page-height", "150"}};
    // A 10000-character string arrives cut to 40 characters, and imprinter is set before it.
    QTest::newRow("dudiv imprinter text cut to the option's size")
        << dudiv << QString(R"({"string":"%1","imprinter":"yes"})").arg(QString(10000, 'x'))
        << Settings{{"imprinter", "yes"}, {"string", QString(40, 'x')}};
    // With mode Color the lineart option bw-mode is dropped, and rotation comes after mode.
    QTest::newRow("vuvud colour drops lineart options")
        << vuvud << R"({"bw-mode":"iQTS","mode":"Color","source":"ADF Duplex","rotation":"90"})"
        << Settings{{"source", "ADF Duplex"}, {"mode", "Color"}, {"rotation", "90"}};
    // In Gray, dropoutcolor is sent, and interval-time is not sent when time-scan is no.
    QTest::newRow("kzmss dropout colour only out of colour")
        << kzmss << R"({"dropoutcolor":"Red","mode":"Gray","time-scan":"no","interval-time":"5"})"
        << Settings{{"mode", "Gray"}, {"dropoutcolor", "Red"}, {"time-scan", "no"}};
    // Names the scanner lacks, numbers and booleans in place of strings, and a string holding a
    // NUL are all dropped, which leaves only source.
    QTest::newRow("names the scanner lacks, non-strings, NULs")
        << vuvud << R"({"imprinter":"yes","resolution":300,"cropping":true,"mode":"Gray\u0000x",
              "nosuch":"1","source":"ADF Back"})"
        << Settings{{"source", "ADF Back"}};
}

void TestScanOptions::settingsReachScannerInOrder()
{
    QFETCH(QString, device);
    QFETCH(QString, json);
    QFETCH(Settings, expected);
    // The family follows from the device name's prefix; any name that is neither dudiv nor vuvud
    // is taken as kzmss.
    const auto family = device.startsWith("dudiv")   ? SimEnvironment::Dudiv
                        : device.startsWith("vuvud") ? SimEnvironment::Vuvud
                                                     : SimEnvironment::Kzmss;
    // The command is CSCAN, the device and the settings JSON joined by |, and the last reply must
    // be SSCANALL, so the one-sheet job ran to its end.
    QCOMPARE(SimService::runToIdle(client, "CSCAN|" + device + "|" + json).last().Cmd,
             QString("SSCANALL"));
    QCOMPARE(recorded(family), expected);
}

void TestScanOptions::badSettingsText_data()
{
    QTest::addColumn<QString>("json");
    // Ten thousand opening brackets followed by as many closing ones make an array nested 10000
    // levels deep.
    QString deep(10000, '[');
    deep += QString(10000, ']');
    // Just under the largest message the server takes.
    QString manyKeys = "{";
    // Keys are added until the text reaches 1 MiB less 100 characters, which leaves room for the
    // final mode key and the CSCAN prefix, all of it ASCII.
    for (int i = 0; manyKeys.size() < (1 << 20) - 100; ++i)
        manyKeys += QString("\"key%1\":\"%2\",").arg(i).arg(i);
    manyKeys += "\"mode\":\"Gray\"}";

    QTest::newRow("not JSON") << "{mode: Gray";
    QTest::newRow("array") << R"([{"mode":"Gray"}])";
    QTest::newRow("10000 levels") << "{\"mode\":" + deep + "}";
    QTest::newRow("10000 levels of objects") << QString(10000, '{') + QString(10000, '}');
    QTest::newRow("nearly 1 MiB of keys") << manyKeys;
    // The 17-byte length takes in the NUL after the closing brace and an x, so text follows the
    // object.
    QTest::newRow("NUL outside strings") << QString::fromUtf8("{\"mode\":\"Gray\"}\0x", 17);
    QTest::newRow("10000-char value of a list option")
        << QString("{\"mode\":\"%1\"}").arg(QString(10000, 'G'));
}

// Nothing crashes or hangs; what reaches the scanner is at most the settings that parse.
void TestScanOptions::badSettingsText()
{
    QFETCH(QString, json);
    QCOMPARE(SimService::runToIdle(client, "CSCAN|" + vuvud + "|" + json).last().Cmd,
             QString("SSCANALL"));
    // Only mode may reach the scanner, and only with a short value, so the 10000-character value
    // never gets through; an empty record also passes.
    for (const auto &setting : recorded(SimEnvironment::Vuvud)) {
        QCOMPARE(setting.first, QString("mode"));
        QVERIFY(setting.second.size() < 100);
    }
    // Afterwards the service must still be running and must answer CDEV with 2005 on the same
    // connection.
    QVERIFY(service->process.isRunning());
    QCOMPARE(SimService::command(client, "CDEV").Code, 2005);
}

void TestScanOptions::fileType_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("format");
    // filetype "1" to "7" select these formats in order; for example "4" gives png.
    const QStringList names{"tiff", "pnm", "jpg", "png", "pdf", "mulpdf", "multiff"};
    for (int i = 0; i < names.size(); ++i)
        QTest::addRow("\"%d\"", i + 1) << QString("\"%1\"").arg(i + 1) << names[i];
    // A bare number, out-of-range strings and a format name all give tiff.
    QTest::newRow("number 3") << "3"
                              << "tiff";
    QTest::newRow("\"9\"") << "\"9\""
                           << "tiff";
    QTest::newRow("\"0\"") << "\"0\""
                           << "tiff";
    QTest::newRow("\"jpg\"") << "\"jpg\""
                             << "tiff";
}

void TestScanOptions::fileType()
{
    QFETCH(QString, value);
    QFETCH(QString, format);
    // Small pages keep the jobs quick.
    const QString small = "\"resolution\":\"50\"";
    // Start from a format no row expects after a change, so a row that changes nothing fails.
    QVERIFY(endsJob(
        SimService::runToIdle(client, "CSCAN|" + kzmss + "|{\"filetype\":\"4\"," + small + "}")));
    QCOMPARE(service->scannerKey("ImageFormat"), QString("png"));
    QVERIFY(endsJob(SimService::runToIdle(client, "CSCAN|" + kzmss + "|{\"filetype\":" + value +
                                                      "," + small + "}")));
    QCOMPARE(service->scannerKey("ImageFormat"), format);
}

// Defaults of an empty group, the job keys of a CSCAN, and Chinese text across a restart.
void TestScanOptions::scannerKeysSurviveRestart()
{
    // A separate service with its own home, so restarting it leaves the shared one alone.
    SimService own;
    // Busy scanners: each job writes the keys and ends at the open, so no page moves the number.
    for (auto family : {SimEnvironment::Dudiv, SimEnvironment::Vuvud, SimEnvironment::Kzmss})
        own.sim.setBusy(family, true);
    QVERIFY(own.start());
    WsClient first;
    QVERIFY(own.connect(first).valid);
    auto endsAtOpen = [](const QList<Envelope> &replies) {
        // A busy scanner ends the job at the open with exactly one reply, whose Code is 3.
        return replies.size() == 1 && replies[0].Code == 3;
    };
    // A bare CSCAN with no device and no settings still writes the keys, here the defaults of an
    // empty group.
    QVERIFY(endsAtOpen(SimService::runToIdle(first, "CSCAN")));
    const QStringList keys{"ImgPath", "Prefix", "ImageFormat", "ScanCount", "ScanMinCountSize"};
    auto values = [&] {
        QStringList v;
        for (const QString &key : keys)
            v << own.scannerKey(key);
        return v;
    };
    const QString temp = own.home.path() + "/.tempkorveximg";
    QCOMPARE(values(), (QStringList{temp, "", "tiff", "1", "4"}));

    const QString folder = own.home.path() + "/扫描 结果";
    // filetype "5" maps to pdf, as the chosen list below shows.
    const QString json = QString(R"({"filepath":"%1","fileprefix":"发票_","filetype":"5",)"
                                 R"("scancount":"25","scanmincountsize":"6","other":"页"})")
                             .arg(folder);
    QVERIFY(endsAtOpen(SimService::runToIdle(first, "CSCAN|" + dudiv + "|" + json)));
    const QStringList chosen{folder, "发票_", "pdf", "25", "6"};
    QCOMPARE(values(), chosen);

    // Empty texts: the folder falls back to the temporary one, the prefix empties.
    QVERIFY(endsAtOpen(
        SimService::runToIdle(first, "CSCAN|" + dudiv + R"(|{"filepath":"","fileprefix":""})")));
    // ImageFormat, ScanCount and ScanMinCountSize keep the previous job's values, because this job
    // leaves them out.
    QCOMPARE(values(), (QStringList{temp, "", "pdf", "25", "6"}));
    // The chosen values are set again, so they are what the restarted service must read.
    QVERIFY(endsAtOpen(SimService::runToIdle(first, "CSCAN|" + dudiv + "|" + json)));

    // The first client is closed and waited for before the restart, and a new client connects
    // afterwards.
    first.close();
    QVERIFY(first.waitForClosed());
    QVERIFY(own.restart());
    WsClient second;
    QVERIFY(own.connect(second).valid);
    // Read at start-up and written back unchanged by the next job.
    QVERIFY(endsAtOpen(SimService::runToIdle(second, "CSCAN")));
    QCOMPARE(values(), chosen);
}

QTEST_GUILESS_MAIN(TestScanOptions)
#include "tst_scanoptions.moc"
