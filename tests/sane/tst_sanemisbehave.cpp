#include "korvexdprocess.h"
#include "misbehaveenv.h"
#include "testhome.h"
#include "wsclient.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QtTest>

#include <tiffio.h>
#include <vector>

using Behaviour = QMap<QString, QString>;
Q_DECLARE_METATYPE(Behaviour)

// A backend that reports impossible frame parameters or byte counts, against the real korvexd
// over a WebSocket client: every page format ends the job with a status, leaves no file, and
// the service takes the next job at once. One korvexd serves every case, so each case also
// shows that the ones before it left the service sound.
class TestSaneMisbehave : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void badFrames_data();
    void badFrames();
    void multiPageTiff_data();
    void multiPageTiff();
    void multiPageTiffKeepsCompletePages();
    void memoryRunsOut();

private:
    QStringList filesUnder(const QString &dir) const;
    QList<Envelope> runJob(int fileType, const QString &folder);

    TestHome home;
    MisbehaveEnvironment backend;
    KorvexdProcess korvexd{QStringLiteral(KORVEXD_PATH)};
    WsClient client;
};

namespace
{
struct Format {
    const char *name;
    int fileType;
    const char *end; // the reply that ends a good job
};
const Format kFormats[] = {{"pnm", 2, "SSCANALL"},
                           {"jpg", 3, "SSCANALL"},
                           {"png", 4, "SSCANALL"},
                           {"tiff", 1, "SSCANALL"},
                           {"multiff", 7, "SSCANMUL"}};

struct BadFrame {
    const char *name;
    Behaviour behaviour;
    int status;
};

// Parameter sets no page can have (9), kinds and depths no page format holds (4), and byte
// counts a read cannot have (9).
const BadFrame kBadFrames[] = {
    {"bytes_per_line 0", {{"bpl", "0"}}, 9},
    {"bytes_per_line 0, unknown height", {{"bpl", "0"}, {"lines", "-1"}, {"bytes", "64"}}, 9},
    {"bytes_per_line below the pixels", {{"pixels", "16"}, {"bpl", "8"}}, 9},
    {"colour bytes_per_line below the pixels", {{"format", "1"}, {"bpl", "16"}}, 9},
    {"bytes_per_line absurdly long", {{"bpl", "1073741824"}}, 9},
    {"no pixels", {{"pixels", "0"}, {"bpl", "16"}}, 9},
    {"negative pixels", {{"pixels", "-16"}, {"bpl", "16"}}, 9},
    {"absurd height", {{"lines", "1000000000"}}, 9},
    {"page beyond 2 GiB", {{"pixels", "65536"}, {"lines", "40000"}, {"bytes", "64"}}, 9},
    {"three-pass rows beyond the bound",
     {{"frames", "3"}, {"pixels", "30000000"}, {"lines", "-1"}, {"bytes", "64"}},
     9},
    {"no data of unknown height", {{"lines", "-1"}, {"bytes", "0"}}, 9},
    {"long rows of unknown height, little data",
     {{"pixels", "60000000"}, {"lines", "-1"}, {"bytes", "4096"}},
     9},
    {"unknown frame kind", {{"format", "7"}}, 4},
    {"depth 4", {{"depth", "4"}}, 4},
    {"read longer than asked for", {{"overreport", "67108864"}}, 9},
    {"read of negative length", {{"overreport", "-100000"}}, 9},
    {"parameters fail", {{"params-status", "9"}}, 9},
};
} // namespace

void TestSaneMisbehave::initTestCase()
{
    QVERIFY(home.isValid());
    home.writeLsbRelease("Debian");
    home.writeConfig();
    QVERIFY(korvexd.start(backend.environment(home.environment()), home.port()));
    QVERIFY(client.open(WsClient::plainUrl(home.port())));
    QCOMPARE(client.next().Cmd, QString("HOME"));
    const Envelope devices = client.next();
    QVERIFY2(QByteArray::fromBase64(devices.Data.toLatin1())
                 .contains(MisbehaveEnvironment::deviceName().toLatin1()),
             devices.raw.constData());
}

QStringList TestSaneMisbehave::filesUnder(const QString &dir) const
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// Runs one job into folder; returns its replies up to the one that ends it.
QList<Envelope> TestSaneMisbehave::runJob(int fileType, const QString &folder)
{
    QList<Envelope> replies;
    client.sendText(QString(R"(CSCAN|%1|{"filepath":"%2","fileprefix":"img","filetype":"%3"})")
                        .arg(MisbehaveEnvironment::deviceName(), folder)
                        .arg(fileType));
    for (;;) {
        const Envelope reply = client.next(30000);
        if (!reply.valid)
            break;
        replies.append(reply);
        if (reply.Cmd != "SSCANONE")
            break;
    }
    return replies;
}

void TestSaneMisbehave::badFrames_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("fileType");
    QTest::addColumn<QString>("end");
    for (const BadFrame &bad : kBadFrames) {
        for (const Format &f : kFormats)
            QTest::addRow("%s.%s", bad.name, f.name)
                << bad.behaviour << bad.status << f.fileType << f.end;
    }
}

void TestSaneMisbehave::badFrames()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(int, status);
    QFETCH(int, fileType);
    QFETCH(QString, end);
    QVERIFY2(korvexd.isRunning(), korvexd.standardError().constData());
    const QString folder = home.path() + "/out/" + QTest::currentDataTag();

    backend.behave(behaviour);
    const QList<Envelope> failed = runJob(fileType, folder);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().Cmd, QString());
    QCOMPARE(failed.first().Code, status);
    QCOMPARE(filesUnder(folder), QStringList());
    QCOMPARE(filesUnder(home.path() + "/.korveximg"), QStringList());

    // The next job is taken at once and scans.
    backend.behave({});
    const QList<Envelope> good = runJob(fileType, folder);
    QVERIFY(!good.isEmpty());
    QCOMPARE(good.last().Cmd, end);
    QCOMPARE(filesUnder(folder).size(), 1);
    QVERIFY(!filesUnder(folder).first().endsWith(".part"));
    QCOMPARE(backend.overlaps(), QByteArray());
}

void TestSaneMisbehave::multiPageTiff_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<int>("status");
    for (const BadFrame &bad : kBadFrames)
        QTest::newRow(bad.name) << bad.behaviour << bad.status;
}

// The frontend's own multi-page TIFF mode, which the service does not use, in a process of
// its own: the same statuses, and no file.
void TestSaneMisbehave::multiPageTiff()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(int, status);
    QTemporaryDir out;
    backend.behave(behaviour);
    QProcess probe;
    probe.setProcessEnvironment(backend.environment(QProcessEnvironment::systemEnvironment()));
    probe.start(QStringLiteral(SANE_PROBE_PATH),
                {out.path(), MisbehaveEnvironment::deviceName(), "multitiff"});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitCode(), 0);
    const QByteArray output = probe.readAllStandardOutput();
    QVERIFY2(output.endsWith(QString("scan=%1 pages=0\n").arg(status).toUtf8()),
             output.constData());
    QCOMPARE(filesUnder(out.path()), QStringList());
}

// A page that fails after pages were written leaves the file with the complete pages only.
void TestSaneMisbehave::multiPageTiffKeepsCompletePages()
{
    QTemporaryDir out;
    backend.behave({{"pages", "3"}, {"fail-page", "3"}, {"read-status", "9"}, {"chunk", "7"}});
    QProcess probe;
    probe.setProcessEnvironment(backend.environment(QProcessEnvironment::systemEnvironment()));
    probe.start(QStringLiteral(SANE_PROBE_PATH),
                {out.path(), MisbehaveEnvironment::deviceName(), "multitiff"});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.readAllStandardOutput(), QByteArray("scan=9 pages=1\n"));
    const QString file = out.filePath("page-1.tiff");
    QCOMPARE(filesUnder(out.path()), QStringList{file});
    TIFF *tif = TIFFOpen(QFile::encodeName(file).constData(), "r");
    QVERIFY(tif);
    QCOMPARE(int(TIFFNumberOfDirectories(tif)), 2);
    for (tdir_t page = 0; page < 2; ++page) {
        QVERIFY(TIFFSetDirectory(tif, page));
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < 10; ++y) {
            QVERIFY(TIFFReadScanline(tif, row.data(), y, 0) == 1);
            QCOMPARE(int(row[0]), int((y * 16) % 251));
        }
    }
    TIFFClose(tif);
}

// A page held in memory that outgrows what the process may allocate ends with 10 and no file.
void TestSaneMisbehave::memoryRunsOut()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer needs more address space than the limit leaves");
#endif
    QTemporaryDir out;
    backend.behave(
        {{"pixels", "4096"}, {"lines", "-1"}, {"bytes", "1000000000"}, {"chunk", "33554432"}});
    QProcess probe;
    probe.setProcessEnvironment(backend.environment(QProcessEnvironment::systemEnvironment()));
    // The data segment limit also bounds malloc's mappings.
    probe.start("/bin/sh",
                {"-c", "ulimit -d 600000 && exec \"$0\" \"$@\"", QStringLiteral(SANE_PROBE_PATH),
                 out.path(), MisbehaveEnvironment::deviceName(), "pnm"});
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(probe.readAllStandardOutput(), QByteArray("scan=10 pages=0\n"));
    QVERIFY(probe.readAllStandardError().contains("can't allocate image buffer"));
    QCOMPARE(filesUnder(out.path()), QStringList());
}

QTEST_GUILESS_MAIN(TestSaneMisbehave)
#include "tst_sanemisbehave.moc"
