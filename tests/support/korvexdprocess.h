#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// The real korvexd run as a child process. start() returns once the plain port accepts TCP
// connections (or the process ended); stop() sends SIGTERM, then SIGKILL after 5 s.
// Standard error is collected for the whole run.
class KorvexdProcess
{
public:
    explicit KorvexdProcess(const QString &program);
    ~KorvexdProcess();

    // False when the process exited or the port did not open within timeoutMs.
    bool start(const QProcessEnvironment &env, quint16 port, int timeoutMs = 15000);
    // Starts without waiting for a port (for runs expected to fail).
    void launch(const QProcessEnvironment &env);
    bool waitForExit(int timeoutMs = 15000);
    void stop();

    bool isRunning() const { return process.state() != QProcess::NotRunning; }
    int exitCode() const { return process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process.exitStatus(); }
    qint64 pid() const { return process.processId(); }
    QByteArray standardError();
    // Number of open file descriptors of the running process (-1 when unknown).
    int openDescriptors() const;

private:
    QString program;
    QProcess process;
    QByteArray errors;
};
