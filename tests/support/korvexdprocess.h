#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// The real korvexd run as a child process. start() returns once the plain port accepts TCP
// connections (or the process ended); stop() sends SIGTERM and waits for the clean shutdown.
// Standard error is collected for the whole run; sanitizer reports go there too.
//
// Every run is judged when it ends (stop(), the destructor, or waitForExit()): the current
// test fails when korvexd's standard error holds a sanitizer report, when korvexd did not exit
// with status 0 after stop()'s SIGTERM, or when it ended without the test asking for it. A
// test that expects korvexd to end (a bad setting, a signal of its own) waits with
// waitForExit() and judges the exit status itself.
class KorvexdProcess
{
public:
    explicit KorvexdProcess(const QString &program);
    ~KorvexdProcess();

    // False when the process exited or the port did not open within timeoutMs.
    bool start(const QProcessEnvironment &env, quint16 port, int timeoutMs = 15000);
    // Starts without waiting for a port (for runs expected to fail).
    void launch(const QProcessEnvironment &env);
    // Waits for korvexd to end by itself; false when it still runs after timeoutMs.
    bool waitForExit(int timeoutMs = 15000);
    // SIGTERM, then the run is judged; SIGKILL only when korvexd hangs.
    void stop();

    bool isRunning() const { return process.state() != QProcess::NotRunning; }
    int exitCode() const { return process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process.exitStatus(); }
    qint64 pid() const { return process.processId(); }
    QByteArray standardError();
    // Number of open file descriptors of the running process (-1 when unknown).
    int openDescriptors() const;

    // What is wrong with a run's standard error: the first line of a sanitizer report, or
    // empty text when there is none.
    static QByteArray sanitizerReport(const QByteArray &errors);

private:
    // Fails the current test with problem (and the run's standard error) when it is not empty.
    void judge(const QByteArray &problem);

    QString program;
    QProcess process;
    QByteArray errors;
    // Where the current run's standard error starts in errors.
    int runStart = 0;
    // The current run has been judged (it ended and was looked at).
    bool judged = true;
    qint64 runPid = 0;
};
