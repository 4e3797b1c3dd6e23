/*
 * Launches the korvexd binary as a child process in a throwaway home and checks its start-up from
 * outside: the settings folder chosen from the lsb_release output, emptying of the image folders,
 * refusal of unusable plain ports, falling back from TLS to plain WebSocket, serving TLS with a
 * working certificate, and surviving a garbage Config.ini. Each test builds a TestHome, writes
 * stubs and Config.ini into it, starts the process with that home's environment, and then talks to
 * it with WsClient or reads its standard error and log.
 */
#include "certificate.h"
#include "korvexdprocess.h"
#include "runningservice.h"
#include "testhome.h"
#include "wsclient.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTcpServer>
#include <QtTest>

// korvexd start-up as a user meets it: where settings live, what is emptied, which ports
// are served, and how bad settings end.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void settingsFolder_data();
    void settingsFolder();
    void unusablePlainPort_data();
    void unusablePlainPort();
    void tlsFallsBackToPlain_data();
    void tlsFallsBackToPlain();
    void servesTlsWithCertificate();
    void survivesGarbageConfig_data();
    void survivesGarbageConfig();
};

namespace
{
// Creates the parent folders and a one-byte file; failures to open or write are not checked.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("x");
}

QStringList filesBelow(const QString &folder)
{
    QStringList files;
    // Hidden and System are needed so dot-files such as .hidden are found too; folders themselves
    // are not listed.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}
} // namespace

void TestStartup::settingsFolder_data()
{
    QTest::addColumn<QString>("lsbOutput");
    QTest::addColumn<QString>("folder");
    // The output is placed in a printf format, so \\t and \\n here are the two-character escapes
    // that printf turns into a tab and a newline.
    QTest::newRow("Uos") << "Distributor ID:\\tUos\\n"
                         << ".config/com.orvane.kzm.korvex";
    QTest::newRow("Kylin") << "Distributor ID:\\tKylin\\n"
                           << ".korvex";
    QTest::newRow("Uos without line end") << "Distributor ID:\\tUos"
                                          << ".config/com.orvane.kzm.korvex";
    // Only an exact Uos picks the .config folder; lower case, other names or no output fall back
    // to .korvex.
    QTest::newRow("uos lower case") << "Distributor ID:\\tuos\\n"
                                    << ".korvex";
    QTest::newRow("nothing printed") << ""
                                     << ".korvex";
}

void TestStartup::settingsFolder()
{
    QFETCH(QString, lsbOutput);
    QFETCH(QString, folder);
    TestHome home;
    QVERIFY(home.isValid());
    home.writeStub("lsb_release", QString("printf '%1'").arg(lsbOutput));
    home.writeConfig(QString(), folder);
    // Stale files go into both image folders, including a hidden one and one three folders deep.
    const QStringList stale = {home.path() + "/.korveximg/a.tiff",
                               home.path() + "/.korveximg/sub/.hidden",
                               home.path() + "/.tempkorveximg/deep/er/b.pdf"};
    for (const QString &path : stale)
        touch(path);

    KorvexdProcess korvexd(KORVEXD_PATH);
    // The port is only known from the Config.ini in the expected folder.
    QVERIFY2(korvexd.start(home.environment(), home.port()), korvexd.standardError());
    WsClient client;
    QVERIFY(client.open(WsClient::plainUrl(home.port())));
    QCOMPARE(client.next().Cmd, QString("HOME"));

    const QString log = home.configDir(folder) + "/Log/korvexlog.log";
    // Waiting for "opened" in the log lets start-up finish before the folders are checked.
    QVERIFY(QTest::qWaitFor([&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("opened");
    }));
    QVERIFY(filesBelow(home.path() + "/.korveximg").isEmpty());
    QVERIFY(filesBelow(home.path() + "/.tempkorveximg").isEmpty());
    // Files are removed, but the folder tree under .tempkorveximg is left in place.
    QVERIFY(QFileInfo(home.path() + "/.tempkorveximg/deep/er").isDir());
}

void TestStartup::unusablePlainPort_data()
{
    QTest::addColumn<QString>("port");
    QTest::newRow("letters") << "abc";
    QTest::newRow("negative") << "-1";
    // Zero and 65535 are refused as well as text and negatives; the empty row instead occupies the
    // test port.
    QTest::newRow("zero") << "0";
    QTest::newRow("too high") << "65535";
    QTest::newRow("in use") << "";
}

void TestStartup::unusablePlainPort()
{
    QFETCH(QString, port);
    TestHome home;
    QVERIFY(home.isValid());
    home.writeLsbRelease("Debian");
    QTcpServer occupant;
    if (port.isEmpty()) {
        // Holding the port with a QTcpServer makes the service's listen fail even though
        // Config.ini is valid.
        QVERIFY(occupant.listen(QHostAddress::Any, home.port()));
        home.writeConfig();
    } else {
        home.writeRawConfig(QString("[System]\nPort=%1\n").arg(port).toUtf8());
    }

    KorvexdProcess korvexd(KORVEXD_PATH);
    korvexd.launch(home.environment());
    // An unusable port must end the process normally with a non-zero code and a "korvexd: "
    // message that mentions the port, not with a crash.
    QVERIFY(korvexd.waitForExit());
    QCOMPARE(korvexd.exitStatus(), QProcess::NormalExit);
    QVERIFY(korvexd.exitCode() != 0);
    const QByteArray errors = korvexd.standardError();
    QVERIFY2(errors.startsWith("korvexd: ") && errors.toLower().contains("port"), errors);
}

void TestStartup::tlsFallsBackToPlain_data()
{
    QTest::addColumn<QByteArray>("certificate");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("no files") << QByteArray() << QByteArray();
    QTest::newRow("certificate is not a certificate")
        << QByteArray("-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n")
        << QByteArray("valid");
    // The explicit length of 9 keeps the two leading control bytes, which a plain C string would
    // cut off at the first NUL.
    QTest::newRow("key is garbage") << QByteArray("valid") << QByteArray("\x00\x01garbage", 9);
}

void TestStartup::tlsFallsBackToPlain()
{
    QFETCH(QByteArray, certificate);
    QFETCH(QByteArray, key);
    TestHome home;
    QVERIFY(home.isValid());
    QString crtFile;
    QString keyFile;
    QVERIFY(makeSelfSignedCertificate(home.path(), crtFile, keyFile));
    QString config;
    for (auto [bytes, path, name] : {std::make_tuple(certificate, crtFile, "CrtFile"),
                                     std::make_tuple(key, keyFile, "KeyFile")}) {
        // An empty value leaves the key out of Config.ini altogether.
        if (bytes.isEmpty())
            continue;
        if (bytes != "valid") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
        }
        config += QString("%1=%2\n").arg(name, path);
    }
    home.writeLsbRelease("Debian");
    home.writeConfig(config);

    KorvexdProcess korvexd(KORVEXD_PATH);
    QVERIFY2(korvexd.start(home.environment(), home.port()), korvexd.standardError());
    WsClient plain;
    QVERIFY(plain.open(WsClient::plainUrl(home.port())));
    QCOMPARE(plain.next().Cmd, QString("HOME"));
    // The TLS failure is reported on standard error and in the log, while the plain port keeps
    // serving.
    QVERIFY(korvexd.standardError().contains("开启WSS失败!\n"));
    WsClient secure;
    // A secure handshake on the same port must fail within 3000 ms, and the plain connection must
    // survive the attempt.
    QVERIFY(!secure.open(WsClient::secureUrl(home.port()), 3000));
    QVERIFY(plain.isConnected());

    QFile log(home.configDir() + "/Log/korvexlog.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("TLS disabled"));
}

void TestStartup::servesTlsWithCertificate()
{
    RunningService service(KORVEXD_PATH);
    QString crtFile;
    QString keyFile;
    QVERIFY(makeSelfSignedCertificate(service.home.path(), crtFile, keyFile));
    QVERIFY(service.start(QString("CrtFile=%1\nKeyFile=%2\n").arg(crtFile, keyFile)));
    WsClient secure;
    QVERIFY(secure.open(WsClient::secureUrl(service.home.port())));
    QCOMPARE(secure.next().Cmd, QString("HOME"));
    // With a working certificate, no WSS error text appears on standard error.
    QVERIFY(!service.process.standardError().contains("WSS"));
}

void TestStartup::survivesGarbageConfig_data()
{
    QTest::addColumn<QByteArray>("garbage");
    // Lines with no key, an unclosed quote, bad group headers and a 70000-character line come
    // before the real System group.
    QTest::newRow("junk lines") << QByteArray("[[[\n====\nno equals sign\nPort=\"unclosed\n]x[\n"
                                              ";comment\n=value without key\n") +
                                       QByteArray(70000, 'z') + "\n";
    QByteArray binary;
    for (int i = 0; i < 4096; ++i)
        binary.append(char((i * 7919) % 251));
    QTest::newRow("binary") << binary;
}

void TestStartup::survivesGarbageConfig()
{
    QFETCH(QByteArray, garbage);
    TestHome home;
    QVERIFY(home.isValid());
    home.writeLsbRelease("Debian");
    // The valid System group comes after the garbage, so whether its Port is read depends on how
    // much of the file the parser accepts.
    home.writeRawConfig(garbage + QString("\n[System]\nPort=%1\n").arg(home.port()).toUtf8());

    // Whatever of the file is readable is used, the rest takes its defaults: the service
    // serves the port it read, or the default 23165 (which may be taken on a shared machine,
    // and then it says so and exits).
    KorvexdProcess korvexd(KORVEXD_PATH);
    korvexd.launch(home.environment());
    QFile log(home.configDir() + "/Log/korvexlog.log");
    QByteArray logText;
    QVERIFY(QTest::qWaitFor([&] {
        // The log may not exist yet, so opening is retried; once it is open, each poll appends
        // what was written since the last one.
        if (log.isOpen() || log.open(QIODevice::ReadOnly))
            logText += log.readAll();
        return logText.contains("listening ws://") || !korvexd.isRunning();
    }));
    if (!korvexd.isRunning()) {
        QVERIFY(korvexd.exitCode() != 0);
        QVERIFY(korvexd.standardError().contains("cannot listen on port 23165"));
        return;
    }
    const quint16 served =
        logText.contains(QString(":%1\n").arg(home.port()).toLatin1()) ? home.port() : 23165;
    QVERIFY(logText.contains(QString("listening ws://127.0.0.1:%1\n").arg(served).toLatin1()));
    WsClient client;
    QVERIFY(client.open(WsClient::plainUrl(served)));
    QCOMPARE(client.next().Cmd, QString("HOME"));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
