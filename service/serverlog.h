#pragma once

#include <QFile>
#include <QMutex>
#include <QString>

// The server's own log file: timestamped lines, safe from any thread, capped in size.
// When the file would exceed the cap it is moved to "<path>.1" and a fresh one is begun.
class ServerLog
{
public:
    explicit ServerLog(const QString &path, qint64 maxBytes = 1024 * 1024);
    ~ServerLog();

    void Write(const QString &level, const QString &text);

    // Routes Qt's warnings (network, TLS, WebSocket) into this log until it is destroyed.
    void CaptureQtMessages();

private:
    void Rotate();

    QMutex mutex;
    QFile file;
    qint64 maxBytes;
    bool capturing = false;
};
