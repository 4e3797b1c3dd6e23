#include "korvexdprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTcpSocket>
#include <QThread>

#include <csignal>

KorvexdProcess::KorvexdProcess(const QString &program) : program(program) {}

KorvexdProcess::~KorvexdProcess()
{
    stop();
}

void KorvexdProcess::launch(const QProcessEnvironment &env)
{
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(env.value("HOME", QDir::tempPath()));
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.start(program, QStringList());
    process.waitForStarted();
}

bool KorvexdProcess::start(const QProcessEnvironment &env, quint16 port, int timeoutMs)
{
    launch(env);
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && isRunning()) {
        QTcpSocket probe;
        probe.connectToHost("127.0.0.1", port);
        if (probe.waitForConnected(200)) {
            probe.abort();
            return true;
        }
        process.waitForFinished(50);
    }
    return false;
}

bool KorvexdProcess::waitForExit(int timeoutMs)
{
    return !isRunning() || process.waitForFinished(timeoutMs);
}

void KorvexdProcess::stop()
{
    if (!isRunning())
        return;
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QByteArray KorvexdProcess::standardError()
{
    errors += process.readAllStandardError();
    return errors;
}

int KorvexdProcess::openDescriptors() const
{
    if (!isRunning())
        return -1;
    return QDir(QString("/proc/%1/fd").arg(process.processId()))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
        .size();
}
