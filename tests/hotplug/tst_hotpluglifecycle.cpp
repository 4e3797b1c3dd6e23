/*
 * Checks a USBHotplugThread across its life, from events that are dropped before start to stopping
 * it while it waits for an event or for lsusb. It also covers deleting it while it runs and the
 * CPU it uses while idle. Further cases are how init_hotplug_sock reports a bind failure and
 * whether a uevent sent to the kernel's multicast group reaches a listener. Helpers read a
 * thread's CPU ticks from /proc and capture what a call prints at the file descriptor level.
 */
#include "hotplugfixture.h"

#include <QDir>
#include <QtTest>

#include <fcntl.h>
#include <linux/netlink.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace
{

// User plus system CPU ticks of the process's thread with the given name, -1 when not found.
qint64 ThreadCpuTicks(const QByteArray &name)
{
    const QDir tasks("/proc/self/task");
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Threads are matched by comm; tests set the name with setObjectName before start so their
        // listener can be found.
        QFile comm(tasks.filePath(task + "/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile stat(tasks.filePath(task + "/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray line = stat.readAll();
        // Fields after the name in parentheses; utime and stime are the 12th and 13th.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // value() yields an empty array, read as 0, if the line is shorter than expected.
        return fields.value(11).toLongLong() + fields.value(12).toLongLong();
    }
    return -1;
}

// What a call writes to standard output.
template <typename Call> QByteArray CaptureStdout(Call call)
{
    // Flushes first so output already buffered is not caught in the capture.
    std::fflush(stdout);
    FILE *capture = std::tmpfile();
    const int saved = dup(STDOUT_FILENO);
    // Descriptor 1 itself is redirected, so anything that writes to standard output lands in the
    // temporary file.
    dup2(fileno(capture), STDOUT_FILENO);
    call();
    // Flushes again before restoring, so the call's buffered output goes to the file and not to
    // the real stdout.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    QFile file;
    file.open(capture, QIODevice::ReadOnly);
    file.seek(0);
    const QByteArray text = file.readAll();
    file.close();
    std::fclose(capture);
    return text;
}

} // namespace

// Starting, draining, idling and stopping the listener, and the kernel's own socket.
class TestHotplugLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void clearBufferDropsQueuedEvents()
    {
        HotplugFixture fixture;
        for (int i = 0; i < 3; ++i)
            QVERIFY(fixture.Send(MakerInterfaceEvent("add", i)));
        // The three adds are already waiting in the socket; ClearBuffer drops them before start,
        // so only the later remove is reported.
        fixture.thread->ClearBuffer();
        fixture.thread->start();
        QVERIFY(fixture.Send(MakerInterfaceEvent("remove")));

        QTRY_COMPARE(fixture.reports.size(), 1);
        QCOMPARE(fixture.reports[0].type, 2);
    }

    void clearBufferWithoutSocket()
    {
        // -1 means the thread has no socket; ClearBuffer, start and Stop must still return.
        std::unique_ptr<USBHotplugThread> thread(USBHotplugThread::FromDescriptor(-1));
        thread->ClearBuffer();
        thread->start();
        thread->Stop();
        QVERIFY(thread->isFinished());
    }

    void stopWhileWaitingForEvents()
    {
        HotplugFixture fixture;
        fixture.thread->start();
        QVERIFY(fixture.Send(MakerInterfaceEvent("add")));
        // Once this report has arrived the event has been handled, so Stop meets the thread
        // waiting for the next datagram.
        QTRY_COMPARE(fixture.reports.size(), 1);

        fixture.thread->Stop();
        QVERIFY(fixture.thread->isFinished());
    }

    // A stop request ends a running lsusb instead of waiting it out, and nothing is reported.
    void stopWhileLsusbRuns()
    {
        HotplugFixture fixture;
        const QByteArray started = QFile::encodeName(fixture.Path("started"));
        const QByteArray finished = QFile::encodeName(fixture.Path("finished"));
        const QString sleeper = fixture.Path("sleeper");
        // The stub starts sleep in the background, saves its pid, marks that it started, waits for
        // sleep and then marks that it finished; finished exists only if lsusb ran to its end.
        fixture.WriteLsusb("/bin/sleep 20 & echo $! > '" + QFile::encodeName(sleeper) + "'; : > '" +
                           started + "'; wait $!; : > '" + finished + "'");
        fixture.thread->start();
        QVERIFY(fixture.Send(MakerInterfaceEvent("add")));
        QTRY_VERIFY(QFile::exists(started));

        fixture.thread->Stop();
        QVERIFY(fixture.thread->isFinished());
        QVERIFY(!QFile::exists(finished));
        // Delivers any queued report, so the count checked below would include it.
        QCoreApplication::processEvents();
        // The stub's own child outlives the stub; end it by its id.
        QFile sleeperPid(sleeper);
        QVERIFY(sleeperPid.open(QIODevice::ReadOnly));
        const pid_t pid = static_cast<pid_t>(sleeperPid.readAll().trimmed().toInt());
        QVERIFY(pid > 1);
        kill(pid, SIGTERM);
        QCOMPARE(fixture.reports.size(), 0);
    }

    void deleteRunningThread()
    {
        HotplugFixture fixture;
        fixture.thread->start();
        QTRY_VERIFY(fixture.thread->isRunning());
        // Resetting the pointer while the thread runs checks that destruction alone ends it
        // without hanging.
        fixture.thread.reset();
    }

    void idleUsesNoCpu_data()
    {
        QTest::addColumn<bool>("withSocket");

        QTest::newRow("no socket") << false;
        QTest::newRow("socket without events") << true;
    }

    // The ticks of a thread that spins would grow by about fifty over half a second.
    void idleUsesNoCpu()
    {
        QFETCH(bool, withSocket);

        HotplugFixture fixture;
        std::unique_ptr<USBHotplugThread> idle(USBHotplugThread::FromDescriptor(-1));
        // One row uses a thread with no socket, the other the fixture's socket with nothing sent;
        // both get the same name for the lookup.
        USBHotplugThread *thread = withSocket ? fixture.thread.get() : idle.get();
        thread->setObjectName("hotplugidle");
        thread->start();
        // Waits until the thread shows up in /proc under its name.
        QTRY_VERIFY(ThreadCpuTicks("hotplugidle") >= 0);

        const qint64 before = ThreadCpuTicks("hotplugidle");
        QTest::qWait(500);
        // The margin of 2 ticks allows for the thread's own start-up work.
        QVERIFY2(ThreadCpuTicks("hotplugidle") - before <= 2, "the idle thread uses CPU");
        thread->Stop();
    }

    void bindFailureIsReported()
    {
        // While the first socket stays open, binding the second fails with EADDRINUSE;
        // init_hotplug_sock prints that and returns -1.
        const int first = USBHotplugThread::init_hotplug_sock();
        if (first < 0)
            QSKIP("no uevent socket on this machine");
        int second = 0;
        const QByteArray printed =
            CaptureStdout([&second] { second = USBHotplugThread::init_hotplug_sock(); });
        // Closed only after the second attempt, so the address stays taken while that attempt
        // runs.
        close(first);
        QCOMPARE(second, -1);
        QCOMPARE(printed, QByteArray("bind failed: Address already in use\n"));
    }

    // A uevent sent to the kernel's multicast group reaches a listener made the normal way.
    void kernelSocket()
    {
        if (geteuid() != 0)
            QSKIP("sending to the uevent group needs root");
        HotplugFixture fixture;
        fixture.PrintFromLsusb("Bus 001 Device 007: ID 0d2a:0011 Halvorn QV210\n");
        // Built with the default constructor, so it uses its own kernel socket rather than the
        // fixture's pair; Watch routes its reports into fixture.reports.
        USBHotplugThread listener;
        fixture.Watch(&listener);
        // Drops any uevents already queued from the machine before the test sends its own.
        listener.ClearBuffer();
        listener.start();

        const int sender = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
        sockaddr_nl local{};
        // nl_pid is left 0, so the kernel assigns the sender's port id.
        local.nl_family = AF_NETLINK;
        if (sender < 0 || bind(sender, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0) {
            if (sender >= 0)
                close(sender);
            QSKIP("no uevent socket to send from");
        }
        sockaddr_nl group{};
        group.nl_family = AF_NETLINK;
        // Multicast group 1, to which sending needs the root check made above.
        group.nl_groups = 1;
        const QByteArray event = MakerInterfaceEvent("add");
        const ssize_t sent = sendto(sender, event.constData(), event.size(), 0,
                                    reinterpret_cast<sockaddr *>(&group), sizeof(group));
        close(sender);
        if (sent != event.size())
            QSKIP("the kernel refused the uevent");

        // Other processes on the machine may send to the group as well: look for this event.
        const auto ours = [&fixture] {
            return std::any_of(fixture.reports.begin(), fixture.reports.end(),
                               [](const HotplugReport &report) {
                                   // The stub lists only 0011, so an add report with exactly that
                                   // list can be attributed to this event.
                                   return report.type == 1 && report.usbList == QStringList{"0011"};
                               });
        };
        QTRY_VERIFY(ours());
    }
};

QTEST_GUILESS_MAIN(TestHotplugLifecycle)
#include "tst_hotpluglifecycle.moc"
