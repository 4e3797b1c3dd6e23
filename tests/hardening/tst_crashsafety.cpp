/*
 * Kills korvexd with SIGKILL at random moments of scan jobs of each output kind, restarts it, and
 * checks what the killed run left behind. Each data row runs three kill-and-restart rounds and
 * then lets one job run to its end. Every final file is then handed to an external checker script.
 * restartAndCheck runs before each round and after the last one. It requires that no ".part" or
 * ".korvex-" files remain, and that every number in a final file name is below the ScanCount
 * stored in Config.ini. The kill moments go into the checker's failure message.
 */
#include "korvexdprocess.h"
#include "misbehaveenv.h"
#include "testhome.h"
#include "wsclient.h"

#include <QDirIterator>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include <signal.h>

// korvexd killed with SIGKILL at random moments of jobs of every output kind, then started
// again: no partial file under a final name, no unfinished file left behind, no number handed
// out twice, and the next job works.
class TestCrashSafety : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void killedAtAnyMoment_data();
    void killedAtAnyMoment();

private:
    // Each file type writes to its own folder, so the kinds never see one another's files.
    QString outFolder(int fileType) const;
    // Starts korvexd and checks what a restart must find.
    void restartAndCheck(int fileType);
    QStringList finalFiles(int fileType) const;
    QStringList leftovers(int fileType) const;
    // Returns -1 when Config.ini or its ScanCount is missing. Any final file then fails the number
    // check.
    int storedScanCount() const;

    TestHome home;
    MisbehaveEnvironment backend;
    KorvexdProcess korvexd{QStringLiteral(KORVEXD_PATH)};
};

namespace
{
constexpr int runsPerKind = 3;
// Captures the number in a final name such as img12.png.
const QRegularExpression finalName(QStringLiteral("^img([0-9]+)\\.(pnm|jpg|png|tiff|pdf)$"));
} // namespace

void TestCrashSafety::initTestCase()
{
    QVERIFY(home.isValid());
    home.writeLsbRelease("Debian");
    home.writeConfig();
    // Three pages of about a quarter of a second each.
    backend.behave({{"pixels", "256"},
                    {"lines", "256"},
                    {"chunk", "4096"},
                    {"read-delay-ms", "15"},
                    {"pages", "3"}});
}

QString TestCrashSafety::outFolder(int fileType) const
{
    return home.path() + "/out" + QString::number(fileType);
}

QStringList TestCrashSafety::finalFiles(int fileType) const
{
    QStringList files;
    for (const QString &name : QDir(outFolder(fileType)).entryList(QDir::Files)) {
        if (finalName.match(name).hasMatch())
            files << outFolder(fileType) + "/" + name;
    }
    return files;
}

QStringList TestCrashSafety::leftovers(int fileType) const
{
    QStringList found;
    for (const QString &folder :
         {outFolder(fileType), home.path() + "/.korveximg", home.path() + "/.tempkorveximg"}) {
        // Hidden entries are included so that dot-prefixed files are found.
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            const QString name = it.next().section('/', -1);
            if (name.endsWith(".part") || name.startsWith(".korvex-"))
                found << it.filePath();
        }
    }
    return found;
}

int TestCrashSafety::storedScanCount() const
{
    QFile ini(home.configDir() + "/Config.ini");
    if (!ini.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch match =
        QRegularExpression("ScanCount=([0-9]+)").match(QString::fromUtf8(ini.readAll()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

void TestCrashSafety::restartAndCheck(int fileType)
{
    QVERIFY(korvexd.start(backend.environment(home.environment()), home.port()));
    QCOMPARE(leftovers(fileType), QStringList());
    // Every number a file carries is behind the stored one: the next job starts past it.
    const int stored = storedScanCount();
    for (const QString &file : finalFiles(fileType)) {
        const int number = finalName.match(file.section('/', -1)).captured(1).toInt();
        // The message names the offending file and the stored count.
        QVERIFY2(number < stored, qPrintable(QString("%1 but ScanCount=%2").arg(file).arg(stored)));
    }
}

void TestCrashSafety::killedAtAnyMoment_data()
{
    QTest::addColumn<int>("fileType");
    QTest::addColumn<QString>("end");
    // The last reply of a finished job: SSCANALL for the per-page kinds, SSCANMUL for the single
    // pdf or tiff.
    QTest::newRow("tiff pages") << 1 << "SSCANALL";
    QTest::newRow("pnm pages") << 2 << "SSCANALL";
    QTest::newRow("jpg pages") << 3 << "SSCANALL";
    QTest::newRow("png pages") << 4 << "SSCANALL";
    QTest::newRow("pdf per page") << 5 << "SSCANALL";
    QTest::newRow("one pdf") << 6 << "SSCANMUL";
    QTest::newRow("one tiff") << 7 << "SSCANMUL";
}

void TestCrashSafety::killedAtAnyMoment()
{
    QFETCH(int, fileType);
    QFETCH(QString, end);
    const QString scan = QString(R"(CSCAN|%1|{"filepath":"%2","fileprefix":"img","filetype":"%3"})")
                             .arg(MisbehaveEnvironment::deviceName(), outFolder(fileType))
                             .arg(fileType);
    QStringList moments;
    for (int run = 0; run < runsPerKind; ++run) {
        restartAndCheck(fileType);
        if (QTest::currentTestFailed())
            break;
        WsClient client;
        QVERIFY(client.open(WsClient::plainUrl(home.port())));
        // Waits for the two greeting messages before sending the scan.
        QVERIFY(client.waitForCount(2));
        client.sendText(scan);
        // 0 to 1199 ms, against three pages of about a quarter second each. Kills land before,
        // during, and sometimes after the job.
        const int moment = QRandomGenerator::global()->bounded(1200);
        moments << QString::number(moment);
        client.waitForSilence(moment);
        ::kill(pid_t(korvexd.pid()), SIGKILL);
        QVERIFY(korvexd.waitForExit());
    }
    const QByteArray when = "killed after (ms): " + moments.join(' ').toUtf8();

    restartAndCheck(fileType);
    WsClient client;
    QVERIFY(client.open(WsClient::plainUrl(home.port())));
    QVERIFY(client.waitForCount(2));
    // The two greeting messages are discarded, so the next reply belongs to the scan.
    client.next();
    client.next();
    client.sendText(scan);
    Envelope reply;
    do {
        reply = client.next(30000);
    } while (reply.Cmd == "SSCANONE");
    QVERIFY2(reply.Cmd == end, reply.raw.constData());
    korvexd.stop();

    const QStringList files = finalFiles(fileType);
    QVERIFY(!files.isEmpty());
    QProcess check;
    // The checker receives every final file in the folder, including those written by the killed
    // rounds.
    check.start("/usr/bin/python3", QStringList{QStringLiteral(CHECKFILES_PATH)} + files);
    QVERIFY(check.waitForFinished(120000));
    QVERIFY2(check.exitCode() == 0, (when + "\n" + check.readAll()).constData());
}

QTEST_GUILESS_MAIN(TestCrashSafety)
#include "tst_crashsafety.moc"
