/*
 * Checks ServerLog on its own: each line from Write carries a millisecond timestamp and a level,
 * the file rolls over to a .1 file so neither passes the size given to the constructor, and after
 * CaptureQtMessages Qt warnings are logged while debug messages are not. Each test writes into a
 * QTemporaryDir and reads the files back once the log object is destroyed.
 */
#include "serverlog.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// The server log: timestamped lines, a size cap with one previous file kept, Qt warnings.
class TestServerLog : public QObject
{
    Q_OBJECT

private slots:
    void capsSizeAndKeepsPreviousFile();
    void takesQtWarnings();
};

namespace
{
// A missing or unreadable file gives an empty array, so the checks fail on content rather than
// erroring.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

void TestServerLog::capsSizeAndKeepsPreviousFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("korvexlog.log");
    {
        ServerLog log(path, 400);
        // Each line is about 50 bytes, so 40 lines pass 400 bytes several times; rollover happens
        // more than once, and only the most recent previous file remains.
        for (int i = 0; i < 40; ++i)
            log.Write("INFO", QString("connection %1 opened").arg(i, 2, 10, QChar('0')));
    }
    const QByteArray current = contentsOf(path);
    const QByteArray previous = contentsOf(path + ".1");
    QVERIFY(current.size() <= 400 && previous.size() <= 400);
    QVERIFY(current.endsWith("INFO connection 39 opened\n"));
    // The previous file is not empty and holds only older lines, never the last one.
    QVERIFY(!previous.isEmpty() && !previous.contains("connection 39"));
    const QRegularExpression line(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} INFO connection \\d\\d opened$");
    for (const QByteArray &text : (current + previous).split('\n')) {
        if (!text.isEmpty())
            QVERIFY2(line.match(QString::fromUtf8(text)).hasMatch(), text);
    }
}

void TestServerLog::takesQtWarnings()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("korvexlog.log");
    {
        ServerLog log(path);
        log.CaptureQtMessages();
        qWarning("handshake failed: 你好");
        qDebug("not logged");
    }
    // Logged after the ServerLog is destroyed, so capture must stop together with it.
    qWarning("after the log is gone");
    const QByteArray text = contentsOf(path);
    QVERIFY2(text.contains("WARN handshake failed: 你好\n"), text);
    QVERIFY(!text.contains("not logged"));
    QVERIFY(!text.contains("after the log"));
}

QTEST_GUILESS_MAIN(TestServerLog)
#include "tst_serverlog.moc"
