// Starts korvexd in a temporary home and a bare Qt event loop (this program with "--loop"),
// lets both idle, and prints the CPU time each used while idle and its resident memory.
// korvexd runs twice: on the simulated scanners of the three supported families, and with the
// machine's own SANE configuration (every installed backend gets loaded by the enumeration).

#include "simenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace
{
struct Usage {
    double cpuSeconds = 0;
    long rssKiB = 0;
    long hwmKiB = 0;
};

Usage usageOf(qint64 pid)
{
    Usage usage;
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // Fields after the command name (which ends with ')'): utime is 14th, stime 15th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            usage.cpuSeconds =
                double(fields[11].toLongLong() + fields[12].toLongLong()) / sysconf(_SC_CLK_TCK);
    }
    QFile status(QString("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2 && parts[0] == "VmRSS:")
                usage.rssKiB = parts[1].toLong();
            if (parts.size() >= 2 && parts[0] == "VmHWM:")
                usage.hwmKiB = parts[1].toLong();
        }
    }
    return usage;
}

quint16 freePort()
{
    for (;;) {
        QTcpServer first;
        QTcpServer second;
        if (first.listen(QHostAddress::Any, 0) && first.serverPort() < 65534 &&
            second.listen(QHostAddress::Any, first.serverPort() + 1))
            return first.serverPort();
    }
}

bool waitForPort(quint16 port, const QProcess &process)
{
    for (int attempt = 0; attempt < 150 && process.state() == QProcess::Running; ++attempt) {
        QTcpSocket probe;
        probe.connectToHost("127.0.0.1", port);
        if (probe.waitForConnected(100))
            return true;
        QThread::msleep(100);
    }
    return false;
}

void print(const char *name, const Usage &start, const Usage &end)
{
    std::printf("%-22s %12.3f %10.1f %10.1f\n", name, end.cpuSeconds - start.cpuSeconds,
                end.rssKiB / 1024.0, end.hwmKiB / 1024.0);
}

struct Measured {
    Usage start, end;
};

// Starts korvexd with env in a fresh home, waits until it listens, and measures it while the
// bare loop idles beside it.
bool measure(const QProcessEnvironment &base, int idleSeconds, const QString &loopProgram,
             Measured &service, Measured &loopUsage)
{
    QTemporaryDir home;
    const quint16 port = freePort();
    QDir().mkpath(home.path() + "/.korvex");
    QFile config(home.path() + "/.korvex/Config.ini");
    config.open(QIODevice::WriteOnly);
    config.write(QString("[System]\nPort=%1\n").arg(port).toUtf8());
    config.close();

    QProcessEnvironment env = base;
    env.insert("HOME", home.path());
    QProcess korvexd;
    korvexd.setProcessEnvironment(env);
    korvexd.setWorkingDirectory(home.path());
    korvexd.start(KORVEXD_PATH, QStringList());
    QProcess loop;
    loop.start(loopProgram, {"--loop"});
    const bool started =
        korvexd.waitForStarted() && loop.waitForStarted() && waitForPort(port, korvexd);
    if (started) {
        QThread::sleep(1); // past start-up
        service.start = usageOf(korvexd.processId());
        loopUsage.start = usageOf(loop.processId());
        QThread::sleep(idleSeconds);
        service.end = usageOf(korvexd.processId());
        loopUsage.end = usageOf(loop.processId());
    } else {
        std::fprintf(stderr, "korvexd did not start listening on port %u\n", port);
    }
    korvexd.terminate();
    loop.terminate();
    korvexd.waitForFinished();
    loop.waitForFinished();
    return started;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) == "--loop")
        return app.exec();
    const int idleSeconds = qMax(1, app.arguments().value(1, "10").toInt());

    QTemporaryDir simDir;
    const SimEnvironment sim(simDir.path());
    const struct {
        const char *name;
        QProcessEnvironment env;
    } runs[] = {
        {"korvexd, sim scanners", sim.environment()},
        {"korvexd, all backends", QProcessEnvironment::systemEnvironment()},
    };
    std::printf("idle for %d s\n%-22s %12s %10s %10s\n", idleSeconds, "process", "cpu s idle",
                "VmRSS MiB", "VmHWM MiB");
    for (const auto &run : runs) {
        Measured service, loop;
        if (!measure(run.env, idleSeconds, app.applicationFilePath(), service, loop))
            return 1;
        print(run.name, service.start, service.end);
        print("bare Qt event loop", loop.start, loop.end);
        std::printf("  ratio: cpu %.2f, VmRSS %.2f, VmHWM %.2f\n",
                    (service.end.cpuSeconds - service.start.cpuSeconds) /
                        qMax(0.01, loop.end.cpuSeconds - loop.start.cpuSeconds),
                    double(service.end.rssKiB) / qMax(1L, loop.end.rssKiB),
                    double(service.end.hwmKiB) / qMax(1L, loop.end.hwmKiB));
    }
    return 0;
}
