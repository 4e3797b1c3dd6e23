/*
 * Runs one korvexd for the whole test with an extra output folder whose name holds a blank and
 * non-ASCII text, and one registered client shared by every case; the cases expect SANE to find no
 * scanner. Each case sends command lines and checks the exact reply, that malformed lines get no
 * reply yet free the busy flag, and that every CBASE64 path gets the same refusal. The bursts
 * check that only valid replies or the exact busy refusal come back. The command helper resends on
 * 1010, so a case is not refused just because the previous command's finish step still holds the
 * flag.
 */
#include "runningservice.h"
#include "wsclient.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

// Command lines of the registered client: the threaded commands without a scanner, silent
// commands, CBASE64 refusing files korvexd did not write, and bursts.
class TestCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void answersWithoutScanner_data();
    void answersWithoutScanner();
    void silentCommandsReleaseBusyFlag_data();
    void silentCommandsReleaseBusyFlag();
    void base64_data();
    void base64();
    void burstOfCommands();
    void burstOfUnknownCommands();
    void commandRightAfterReply();

private:
    // Files and links for CBASE64 in the served folders; a scan job empties the image folders,
    // so they are made again before each case.
    void makeBase64Fixtures();
    // Sends a command, resending while the previous one's finish step still holds the flag.
    Envelope command(const QString &line);

    // Both live across all cases: init only checks that the client is still connected, so a case
    // that closed it would make every later case fail.
    std::unique_ptr<RunningService> service;
    WsClient client;
};

namespace
{
// Compared exactly against reply Msg fields; busyReply is compared byte for byte with the raw
// reply, so its key order and empty Cmd must match.
const QString noScanner = "未找到扫描仪，请先获取扫描仪设备或检查扫描仪是否正确连接";
const QString noDevice = "未找到扫描仪.请先获取扫描仪.";
const QByteArray busyReply = "{\"Cmd\":\"\",\"Code\":1010,\"Data\":\"\",\"DataType\":\"\","
                             "\"Msg\":\"正在进行处理，无法进行其他操作\"}";

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A file that cannot be opened is skipped without failing; every CBASE64 path expects the same
    // refusal anyway.
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

} // namespace

void TestCommands::initTestCase()
{
    service = std::make_unique<RunningService>(KORVEXD_PATH);
    const QString home = service->home.path();
    const QString outFolder = home + "/扫描 out";
    QVERIFY(QDir().mkpath(outFolder));
    // ImgPath sends the configured folder into the service's settings, so the "configured folder"
    // row tests a folder the service knows of.
    QVERIFY(service->start(QString("[Scanner]\nImgPath=%1\n").arg(outFolder)));
    QVERIFY(service->connectClient(client));
}

void TestCommands::makeBase64Fixtures()
{
    const QString home = service->home.path();
    const QString outFolder = home + "/扫描 out";
    QByteArray pattern;
    // char(i * 37) wraps at 256, so the 1000 bytes cycle through varied values: i = 7 gives 259,
    // stored as 3.
    for (int i = 0; i < 1000; ++i)
        pattern.append(char(i * 37));
    const QString images = service->imageDir();
    writeFile(images + "/a.bin", pattern);
    writeFile(images + "/empty.bin", QByteArray());
    writeFile(service->tempImageDir() + "/name with blanks.txt", "hello world\n");
    // 57 bytes encode to exactly 76 Base64 characters, one full line.
    writeFile(outFolder + "/页 1.tif", pattern.left(57));
    writeFile(home + "/secret.txt", "secret");
    QVERIFY(QDir().mkpath(images + "/sub"));
    QFile::link(home + "/secret.txt", images + "/link-out");
    QFile::link(images + "/a.bin", images + "/link-in");
    QFile::link(home, images + "/home-link");
}

void TestCommands::init()
{
    QVERIFY(client.isConnected());
}

Envelope TestCommands::command(const QString &line)
{
    Envelope reply;
    // After 10 s without a non-busy reply the helper gives up and returns a default Envelope,
    // which answersWithoutScanner reports through reply.valid.
    const bool answered = QTest::qWaitFor(
        [&] {
            client.sendText(line);
            reply = client.next();
            return reply.Code != 1010;
        },
        10000);
    return answered ? reply : Envelope();
}

void TestCommands::answersWithoutScanner_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("CDEV") << "CDEV" << 1003 << noScanner;
    QTest::newRow("CDEV with arguments") << "CDEV|x|y" << 1003 << noScanner;
    QTest::newRow("COPT") << "COPT" << 1004 << "未选择扫描仪";
    QTest::newRow("COPT empty name") << "COPT|" << 1004 << "未选择扫描仪";
    QTest::newRow("CSCAN") << "CSCAN" << 1004 << "未选择扫描仪";
    // A named scanner is looked for, and SANE lists none.
    QTest::newRow("COPT named") << "COPT|dudiv:libusb:001:002" << 12 << noDevice;
    QTest::newRow("CSCAN on the named one") << "CSCAN" << 12 << noDevice;
    QTest::newRow("CSCAN with settings") << "CSCAN|dudiv:x|{\"filetype\":\"3\"}" << 12 << noDevice;
    QTest::newRow("CSCAN empty name") << "CSCAN|" << 1004 << "未选择扫描仪";
}

void TestCommands::answersWithoutScanner()
{
    QFETCH(QString, line);
    QFETCH(int, code);
    QFETCH(QString, message);
    const Envelope reply = command(line);
    QVERIFY2(reply.valid, reply.raw);
    QCOMPARE(reply.Code, code);
    QCOMPARE(reply.Msg, message);
    QCOMPARE(reply.Cmd, QString());
    QCOMPARE(reply.Data, QString());
    QCOMPARE(reply.DataType, QString());
    // No second reply may follow the first one.
    QVERIFY(client.waitForSilence(100));
}

void TestCommands::silentCommandsReleaseBusyFlag_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("lower case") << "cdev";
    QTest::newRow("unknown word") << "HELLO|a|b";
    QTest::newRow("empty") << "";
    QTest::newRow("only separators") << "|||";
    QTest::newRow("CBASE64 without path") << "CBASE64";
    QTest::newRow("blank before word") << " CDEV";
}

void TestCommands::silentCommandsReleaseBusyFlag()
{
    QFETCH(QString, line);
    // Waits first, so a leftover command's flag cannot be mistaken for one this line failed to
    // release.
    QVERIFY(client.waitUntilIdle());
    client.sendText(line);
    QVERIFY(client.waitForSilence(300));
    // Released at once: the next command is not refused as busy.
    client.sendText("CDEV");
    // 1003 is the no-scanner reply of CDEV, proving the flag was free.
    QCOMPARE(client.next().Code, 1003);
}

void TestCommands::base64_data()
{
    // None of these was written by korvexd for a client: each is refused alike, and whether
    // the path exists at all is not told.
    QTest::addColumn<QString>("path"); // "~" stands for the home folder
    QTest::newRow("image folder") << "~/.korveximg/a.bin";
    QTest::newRow("blanks in name") << "~/.tempkorveximg/name with blanks.txt";
    QTest::newRow("empty file") << "~/.korveximg/empty.bin";
    QTest::newRow("configured folder") << "~/扫描 out/页 1.tif";
    QTest::newRow("link kept inside") << "~/.korveximg/link-in";
    QTest::newRow("link leading out") << "~/.korveximg/link-out";
    QTest::newRow("through linked folder") << "~/.korveximg/home-link/secret.txt";
    QTest::newRow("dot-dot escape") << "~/.korveximg/../secret.txt";
    QTest::newRow("outside") << "~/secret.txt";
    QTest::newRow("settings file") << "~/.korvex/Config.ini";
    QTest::newRow("system file") << "/etc/passwd";
    QTest::newRow("folder") << "~/.korveximg/sub";
    QTest::newRow("image folder itself") << "~/.korveximg";
    QTest::newRow("relative") << "a.bin";
    QTest::newRow("empty path") << "";
    QTest::newRow("missing inside") << "~/.korveximg/none.tif";
    QTest::newRow("missing below inside") << "~/.korveximg/x/y.tif";
    QTest::newRow("missing outside") << "/nonexistent/x.tif";
    QTest::newRow("missing next to secret") << "~/nothing.txt";
}

void TestCommands::base64()
{
    QFETCH(QString, path);
    // Every "~" in the row's path becomes the home folder.
    path.replace("~", service->home.path());

    // Rebuilt for each row, since a scan job would empty the image folders.
    makeBase64Fixtures();
    const Envelope reply = command("CBASE64|" + path);
    QCOMPARE(reply.raw, QByteArray(R"({"Cmd":"SBASE64","Code":1006,"Data":"","DataType":"",)"
                                   R"("Msg":"图像保存路径无读写权限"})"));
    // The flag is released right after the reply.
    client.sendText("CDEV");
    QCOMPARE(client.next().Code, 1003);
}

void TestCommands::burstOfCommands()
{
    // One answered CDEV first, so the burst starts from an idle service and the count of messages
    // before it is stable.
    command("CDEV");
    const int before = client.messages().size();
    constexpr int burst = 10000;
    for (int i = 0; i < burst; ++i)
        client.sendText("CDEV");
    QVERIFY(client.waitForCount(before + burst, 120000));
    int busy = 0;
    for (int i = 0; i < burst; ++i) {
        const Envelope reply = client.next();
        QVERIFY2(reply.Code == 1003 || reply.raw == busyReply, reply.raw);
        busy += reply.Code == 1010;
    }
    // Some refusals prove that commands overlapped, and some answers prove that the burst was not
    // refused as a whole.
    QVERIFY(busy > 0 && busy < burst);
    QVERIFY(client.waitForSilence(200));
}

void TestCommands::burstOfUnknownCommands()
{
    QVERIFY(client.waitUntilIdle());
    for (int i = 0; i < 10000; ++i)
        client.sendText(i % 2 ? "nope" : "CBASE64");
    client.sendText("CDEV");
    QCOMPARE(client.next(60000).Code, 1003);
    QVERIFY(client.waitForSilence(200));
}

// A client that sends its next command as soon as it has a reply is never refused as busy.
void TestCommands::commandRightAfterReply()
{
    QVERIFY(client.waitUntilIdle());
    const QStringList lines = {"CDEV", "COPT", "CSCAN"};
    // Cycles through the three lines: i = 4 sends COPT, i = 5 sends CSCAN.
    for (int i = 0; i < 150; ++i) {
        client.sendText(lines[i % lines.size()]);
        const Envelope reply = client.next();
        QVERIFY2(reply.Code != 1010,
                 qPrintable(QString("command %1: %2").arg(i).arg(QString(reply.raw))));
    }
    QVERIFY(client.waitForSilence(100));
}

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
