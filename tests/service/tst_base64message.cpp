#include "base64message.h"
#include "retmsg.h"

#include <QTemporaryFile>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

// Replies streamed from a file carry exactly the bytes the reply constructors make from the
// whole file in memory, across the sizes where lines, reads and Base64 groups break.
class TestBase64Message : public QObject
{
    Q_OBJECT
private slots:
    void sameBytesAsBuiltInMemory_data();
    void sameBytesAsBuiltInMemory();
    void fileShorterThanItsSizeFails();
};

namespace
{
// The file's Base64 as clients receive it: lines of 76 characters, no final line feed.
QString lines(const QByteArray &bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QByteArray text;
    for (int at = 0; at < encoded.size(); at += 76)
        text += (at ? "\n" : "") + encoded.mid(at, 76);
    return QString::fromLatin1(text);
}

QByteArray content(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}
} // namespace

void TestBase64Message::sameBytesAsBuiltInMemory_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("path");
    const QString plain = "/home/u/.tempkorveximg/img0001.png";
    for (int size :
         {0, 1, 2, 3, 56, 57, 58, 114, 115, 57 * 1024 - 1, 57 * 1024, 57 * 1024 + 1, 300001})
        QTest::addRow("%d bytes", size) << size << plain;
    // Characters JSON escapes, and text beyond ASCII, in the path inside the page's JSON.
    QTest::newRow("odd path") << 1000 << QString("/tmp/a \"b\"\\c\t\u00e9\u6587/img0001.jpg");
}

void TestBase64Message::sameBytesAsBuiltInMemory()
{
    QFETCH(int, size);
    QFETCH(QString, path);
    const QByteArray bytes = content(size);
    QTemporaryFile file;
    QVERIFY(file.open());
    QCOMPARE(file.write(bytes), qint64(size));
    QVERIFY(file.flush());

    const int fd = open(QFile::encodeName(file.fileName()).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    QByteArray message;
    QVERIFY(Base64Message::FileReply(fd, size, message));
    QCOMPARE(message, RetMsg::base64(ReplyCode::Base64Done, lines(bytes)).ToJson());
    QCOMPARE(lseek(fd, 0, SEEK_SET), off_t(0));
    QVERIFY(Base64Message::PageReply(fd, size, path, message));
    QCOMPARE(message, RetMsg::page(path, lines(bytes)).ToJson());
    close(fd);
}

void TestBase64Message::fileShorterThanItsSizeFails()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(content(100));
    file.flush();
    const int fd = open(QFile::encodeName(file.fileName()).constData(), O_RDONLY);
    QByteArray message;
    QVERIFY(!Base64Message::FileReply(fd, 200, message));
    close(fd);
}

QTEST_GUILESS_MAIN(TestBase64Message)
#include "tst_base64message.moc"
