/*
 * Writes timestamped lines to one size-capped file, taking the mutex for each write so threads do
 * not interleave lines. Before a line would push the file past maxBytes, the file is moved to
 * "<path>.1" and a fresh one opened. CaptureQtMessages installs a process-wide Qt handler that
 * forwards warnings and errors to the capturing log, and the destructor restores the handler that
 * was there before.
 */
#include "serverlog.h"

#include <QDateTime>
#include <QMutexLocker>

#include <atomic>

namespace
{
std::atomic<ServerLog *> capturingLog{nullptr};
QtMessageHandler previousHandler = nullptr;

void logQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    ServerLog *log = capturingLog.load();
    // Fatal messages, and every message while no log captures, go to the handler installed before,
    // if there was one.
    if (!log || type == QtFatalMsg) {
        if (previousHandler)
            previousHandler(type, context, text);
        return;
    }
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    // The "default" category adds no prefix; a category "qt.network" with text "x" is logged as
    // "qt.network: x".
    const QString category = context.category ? QString::fromLatin1(context.category) : QString();
    log->Write(type == QtWarningMsg ? "WARN" : "ERROR",
               category.isEmpty() || category == "default" ? text : category + ": " + text);
}
} // namespace

ServerLog::ServerLog(const QString &path, qint64 maxBytes) : file(path), maxBytes(maxBytes)
{
    file.open(QIODevice::Append | QIODevice::WriteOnly);
}

ServerLog::~ServerLog()
{
    if (capturing) {
        capturingLog.store(nullptr);
        qInstallMessageHandler(previousHandler);
    }
}

void ServerLog::CaptureQtMessages()
{
    capturing = true;
    capturingLog.store(this);
    previousHandler = qInstallMessageHandler(logQtMessage);
}

void ServerLog::Write(const QString &level, const QString &text)
{
    // The line is formatted before locking, so the mutex is held only for the file work.
    const QByteArray line = (QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz") +
                             " " + level + " " + text + "\n")
                                .toUtf8();
    QMutexLocker locker(&mutex);
    if (!file.isOpen())
        return;
    // With the 1 MiB cap, a file at 1048000 bytes and a 600-byte line make 1048600, so the file is
    // rotated first; a single line longer than the cap still lands in the fresh file.
    if (file.size() + line.size() > maxBytes)
        Rotate();
    file.write(line);
    file.flush();
}

void ServerLog::Rotate()
{
    const QString path = file.fileName();
    file.close();
    // QFile::rename does not replace an existing file, so the old ".1" is removed first; if
    // reopening fails, isOpen is false and later writes are dropped.
    QFile::remove(path + ".1");
    QFile::rename(path, path + ".1");
    file.open(QIODevice::Append | QIODevice::WriteOnly);
}
