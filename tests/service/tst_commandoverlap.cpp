#include "rule.h"
#include "testhome.h"
#include "websocketoperation.h"
#include "wsclient.h"

#include <QtTest>

#include <atomic>
#include <memory>

// A client that closes during a long command tells that command to stop, yet the busy flag
// stays with the command until its thread has ended: no new command may start meanwhile, and
// nothing but its own finish step clears it. The service runs in this process so the test can
// hold a command open.
class TestCommandOverlap : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusesCommandsWhileClosedCommandRuns();
    void onlyTheHolderReleasesTheFlag();

private:
    TestHome home;
    std::unique_ptr<WebSocketOperation> operation;
};

void TestCommandOverlap::initTestCase()
{
    QVERIFY(home.isValid());
    home.writeLsbRelease("Debian");
    home.writeConfig();
    const QProcessEnvironment env = home.environment();
    qputenv("HOME", env.value("HOME").toLocal8Bit());
    qputenv("PATH", env.value("PATH").toLocal8Bit());
    // The service loads libsane: only the home's own (empty) SANE configuration is read.
    qputenv("SANE_CONFIG_DIR", env.value("SANE_CONFIG_DIR").toLocal8Bit());
    operation = std::make_unique<WebSocketOperation>();
    QVERIFY(operation->Load());
}

void TestCommandOverlap::refusesCommandsWhileClosedCommandRuns()
{
    WsClient first;
    QVERIFY(first.open(WsClient::plainUrl(home.port())));
    QVERIFY(first.waitForCount(2));

    // A command in flight, as the dispatcher starts one, whose work waits for a release.
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    const Rule::Token token = Rule::instance()->TryAcquire();
    QVERIFY(token != 0);
    operation->ExecLambda(
        [&] {
            while (!release.load())
                QThread::msleep(5);
            finished = true;
        },
        [] {});

    first.close();
    QVERIFY(first.waitForClosed());

    WsClient second;
    QVERIFY(second.open(WsClient::plainUrl(home.port())));
    QCOMPARE(second.next().Cmd, QString("HOME"));
    QCOMPARE(second.next().Code, 1003);
    second.sendText("CDEV");
    QCOMPARE(second.next().Code, 1010);
    second.sendText("CBASE64|" + home.path() + "/.korveximg/x");
    QCOMPARE(second.next().Code, 1010);
    // The closed client's command still holds the flag it was admitted under.
    QCOMPARE(Rule::instance()->Holder(), token);

    release = true;
    QVERIFY(QTest::qWaitFor([&] {
        second.sendText("CDEV");
        return second.next().Code == 1003;
    }));
    QVERIFY(finished);
}

// A token that no longer holds the flag (a finish step come late) cannot clear a later holder's.
void TestCommandOverlap::onlyTheHolderReleasesTheFlag()
{
    Rule &rule = *Rule::instance();
    const Rule::Token first = rule.TryAcquire();
    QVERIFY(first != 0);
    QCOMPARE(rule.TryAcquire(), Rule::Token(0));
    QVERIFY(rule.Release(first));
    const Rule::Token second = rule.TryAcquire();
    QVERIFY(second != 0 && second != first);
    QVERIFY(!rule.Release(first));
    QVERIFY(!rule.Release(0));
    QCOMPARE(rule.Holder(), second);
    QVERIFY(rule.Release(second));
    QVERIFY(!rule.GetStatus());
}

QTEST_GUILESS_MAIN(TestCommandOverlap)
#include "tst_commandoverlap.moc"
