#include "korvexdprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace
{
// A clean shutdown takes well under 5 s; the margin is for a loaded machine and for the
// sanitizer build's leak check at exit. Only a hang reaches it.
constexpr int shutdownHangMs = 30000;

// Reports go to standard error, where they are collected, even if the caller's options named
// a log file. Leak reports carry whole stacks (libraries without frame pointers cut the fast
// unwinder short), so the narrow entries of the project's suppression file can match them.
void prepareSanitizers(QProcessEnvironment &env)
{
    const auto append = [&env](const char *name, const QString &option) {
        const QString options = env.value(name);
        env.insert(name, options + (options.isEmpty() ? "" : ":") + option);
    };
    append("ASAN_OPTIONS", "log_path=stderr");
    append("UBSAN_OPTIONS", "log_path=stderr");
    if (!env.value("LSAN_OPTIONS").contains("suppressions="))
        append("LSAN_OPTIONS", "suppressions=" KORVEX_LSAN_SUPPRESSIONS);
}
} // namespace

KorvexdProcess::KorvexdProcess(const QString &program) : program(program) {}

KorvexdProcess::~KorvexdProcess()
{
    stop();
}

void KorvexdProcess::launch(const QProcessEnvironment &env)
{
    if (!judged)
        stop();
    QProcessEnvironment childEnv = env;
    prepareSanitizers(childEnv);
    standardError();
    runStart = errors.size();
    judged = false;
    process.setProcessEnvironment(childEnv);
    process.setWorkingDirectory(env.value("HOME", QDir::tempPath()));
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.start(program, QStringList());
    process.waitForStarted();
    runPid = process.processId();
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
    if (isRunning() && !process.waitForFinished(timeoutMs))
        return false;
    // The test expected this end and judges the status; reports are still looked for.
    if (!judged)
        judge(QByteArray());
    return true;
}

void KorvexdProcess::stop()
{
    if (judged)
        return;
    if (!isRunning()) {
        judge(QString("korvexd ended without being asked to (%1 %2)")
                  .arg(exitStatus() == QProcess::NormalExit ? "exit status" : "signal")
                  .arg(exitCode())
                  .toUtf8());
        return;
    }
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(shutdownHangMs)) {
        process.kill();
        process.waitForFinished(5000);
        judge(QString("korvexd did not end within %1 s of SIGTERM")
                  .arg(shutdownHangMs / 1000)
                  .toUtf8());
        return;
    }
    if (exitStatus() != QProcess::NormalExit || exitCode() != 0) {
        judge(QString("korvexd ended with %1 %2 after SIGTERM instead of status 0")
                  .arg(exitStatus() == QProcess::NormalExit ? "exit status" : "signal")
                  .arg(exitCode())
                  .toUtf8());
        return;
    }
    judge(QByteArray());
}

void KorvexdProcess::judge(const QByteArray &problem)
{
    judged = true;
    const QByteArray run = standardError().mid(runStart);
    QByteArray failure = problem;
    const QByteArray report = sanitizerReport(run);
    if (!report.isEmpty())
        failure += QByteArray(failure.isEmpty() ? "" : "; ") +
                   "korvexd's standard error holds a sanitizer report: " + report;
    if (failure.isEmpty())
        return;
    std::fprintf(stderr, "--- korvexd standard error (pid %lld) ---\n%s--- end ---\n",
                 static_cast<long long>(runPid), run.constData());
    std::fflush(stderr);
    if (QTest::currentTestFunction()) {
        QTest::qFail(failure.constData(), __FILE__, __LINE__);
        return;
    }
    // Outside any test function there is no test to fail: the whole run fails.
    std::fprintf(stderr, "FAIL!  : %s\n", failure.constData());
    std::fflush(stderr);
    std::_Exit(1);
}

QByteArray KorvexdProcess::sanitizerReport(const QByteArray &errors)
{
    static const QRegularExpression pattern(
        "^.*(ERROR: (Address|Leak|Memory|Thread)Sanitizer|WARNING: ThreadSanitizer"
        "|\\bruntime error: |SUMMARY: UndefinedBehaviorSanitizer).*$",
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromLocal8Bit(errors));
    return match.hasMatch() ? match.captured(0).trimmed().toLocal8Bit() : QByteArray();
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
