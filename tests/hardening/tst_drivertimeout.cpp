/*
 * Runs the real korvexd with a backend told to stall for 600000 ms while the settings file sets
 * DriverTimeout to 2 s, so only the timeout can end the first scan. It checks that the client gets
 * status 9 and a closed connection. It then checks that the service restarts under the same
 * process id, completes a normal scan for a new client and logs the reason. Finally it checks that
 * standard error holds no sanitizer report.
 */
#include "korvexdprocess.h"
#include "misbehaveenv.h"
#include "testhome.h"
#include "wsclient.h"

#include <QtTest>

// A driver that never returns from a read: after "DriverTimeout" seconds without progress the
// client gets status 9, korvexd starts anew in place, and the next job works.
class TestDriverTimeout : public QObject
{
    Q_OBJECT
private slots:
    void stalledDriverEndsJobAndServiceComesBack();
};

void TestDriverTimeout::stalledDriverEndsJobAndServiceComesBack()
{
    TestHome home;
    MisbehaveEnvironment backend;
    KorvexdProcess korvexd{QStringLiteral(KORVEXD_PATH)};
    QVERIFY(home.isValid());
    home.writeLsbRelease("Debian");
    home.writeConfig("DriverTimeout=2\n");
    backend.behave({{"stall-ms", "600000"}});
    QVERIFY(korvexd.start(backend.environment(home.environment()), home.port()));
    // Kept so the end of the test can show the restart happened inside this process: the pid must
    // be unchanged.
    const qint64 pid = korvexd.pid();
    const QString scan =
        QString(R"(CSCAN|%1|{"filepath":"%2/out","fileprefix":"img","filetype":"2"})")
            .arg(MisbehaveEnvironment::deviceName(), home.path());

    WsClient client;
    QVERIFY(client.open(WsClient::plainUrl(home.port())));
    QVERIFY(client.waitForCount(2));
    // Discards the two greeting messages awaited above (HOME first, as the second client checks),
    // so the next read is the reply to the scan.
    client.next();
    client.next();
    client.sendText(scan);
    // Waits up to 60 s, far beyond the 2 s timeout, so a slow restart path does not fail the test
    // by itself.
    const Envelope stalled = client.next(60000);
    QCOMPARE(stalled.Cmd, QString());
    QCOMPARE(stalled.Code, 9);
    QVERIFY(client.waitForClosed(30000));

    // The same process, started anew, takes the next client and scans.
    backend.behave({});
    WsClient next;
    // Each attempt gets 2 s to open, retried for up to 30 s, because the port may not take a
    // client until the restart has finished.
    QVERIFY(QTest::qWaitFor(
        [&] { return next.open(WsClient::plainUrl(home.port()), 2000) && next.waitForCount(2); },
        30000));
    QCOMPARE(next.next().Cmd, QString("HOME"));
    next.next();
    next.sendText(scan);
    Envelope reply;
    // Skips the per-page SSCANONE replies; the first other reply must be the SSCANALL that ends
    // the job.
    do {
        reply = next.next(30000);
    } while (reply.Cmd == "SSCANONE");
    QCOMPARE(reply.Cmd, QString("SSCANALL"));
    QCOMPARE(korvexd.pid(), pid);

    QFile log(home.configDir() + "/Log/korvexlog.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // Both lines must be in the log, tying the restart to the 2 s limit set above rather than to
    // some other failure.
    QVERIFY(text.contains("made no progress for 2 s"));
    QVERIFY(text.contains("starting korvexd anew"));
    korvexd.stop();
    const QByteArray errors = korvexd.standardError();
    QVERIFY2(!errors.contains("Sanitizer") && !errors.contains("runtime error"),
             errors.constData());
}

QTEST_GUILESS_MAIN(TestDriverTimeout)
#include "tst_drivertimeout.moc"
