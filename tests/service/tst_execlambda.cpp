/*
 * Checks WebSocketOperation::ExecLambda when it is called from a thread other than the main one.
 * The work callback must run on a third thread while Rule reports busy. The done callback must run
 * on the test's main thread, after which Rule's status returns to not busy. Each call is preceded
 * by a successful Rule::TryAcquire, and the test treats the status turning false as the end of the
 * command.
 */
#include "rule.h"
#include "websocketoperation.h"

#include <QThread>
#include <QtTest>

#include <atomic>

// One command's work on a thread of its own, ended on the main thread.
class TestExecLambda : public QObject
{
    Q_OBJECT

private slots:
    void runsWorkOnItsOwnThread();
    void commandsInARowAllFinish();
};

namespace
{
// Calls ExecLambda from a separate thread, as the server thread does.
template <typename Work, typename Done>
void execFromOtherThread(WebSocketOperation &operation, QThread *&caller, Work work, Done done)
{
    // The lambda holds operation by reference, and caller->wait() only waits for ExecLambda itself
    // to return, so the work may still be pending afterwards.
    caller = QThread::create([&operation, work, done] { operation.ExecLambda(work, done); });
    caller->start();
    caller->wait();
}
} // namespace

void TestExecLambda::runsWorkOnItsOwnThread()
{
    WebSocketOperation operation;
    QVERIFY(Rule::instance()->TryAcquire() != 0);
    std::atomic<QThread *> workThread{nullptr};
    std::atomic<bool> busyDuringWork{false};
    QThread *doneThread = nullptr;
    QThread *caller = nullptr;
    execFromOtherThread(
        operation, caller,
        [&] {
            workThread = QThread::currentThread();
            busyDuringWork = Rule::instance()->GetStatus();
        },
        [&] { doneThread = QThread::currentThread(); });

    // The done callback reaches the main thread through its event loop, which qWaitFor keeps
    // running until the status clears.
    QVERIFY(QTest::qWaitFor([] { return !Rule::instance()->GetStatus(); }));
    QVERIFY(workThread.load() != nullptr);
    QVERIFY(workThread.load() != QThread::currentThread());
    QVERIFY(workThread.load() != caller);
    QVERIFY(busyDuringWork);
    QCOMPARE(doneThread, QThread::currentThread());
    delete caller;
}

void TestExecLambda::commandsInARowAllFinish()
{
    WebSocketOperation operation;
    // Twenty acquire, run and release cycles on one operation: each cycle must clear the status
    // before the next TryAcquire is checked.
    for (int i = 0; i < 20; ++i) {
        QVERIFY(Rule::instance()->TryAcquire() != 0);
        QThread *caller = nullptr;
        std::atomic<QThread *> workThread{nullptr};
        execFromOtherThread(
            operation, caller, [&] { workThread = QThread::currentThread(); }, [] {});
        QVERIFY(QTest::qWaitFor([] { return !Rule::instance()->GetStatus(); }));
        QVERIFY(workThread.load() != nullptr && workThread.load() != QThread::currentThread());
        delete caller;
    }
}

QTEST_GUILESS_MAIN(TestExecLambda)
#include "tst_execlambda.moc"
