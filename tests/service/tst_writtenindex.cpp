/*
 * Tests WrittenFiles, an index of file paths held to a maximum count and stored in
 * writtenfiles.idx in a fresh temporary folder for each test. Most tests record files with Add,
 * let that index go at the end of a scope, then open a new one on the same file to see what was
 * kept. Read answers Base64Done with the file's bytes for a recorded file, PathNotPermitted for a
 * file that is not recorded or is too large, and PathMissing once for a recorded file that has
 * since been removed.
 */
#include "writtenfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// The index of written files on its own: its bound, its file across restarts, and the checks
// made when a file is read.
class TestWrittenIndex : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void keepsTheNewestAcrossRestarts();
    void goneFilesAreToldOnceThenForgotten();
    void refusesFilesTooLargeToRead();
    void toleratesACutLine();

private:
    QString write(const QString &name, const QByteArray &bytes);
    QString index() const { return dir->path() + "/writtenfiles.idx"; }

    // Made again in init before every test, so no test sees the index or image files of another.
    std::unique_ptr<QTemporaryDir> dir;
};

// Returns the absolute path even when the open fails; the tests that follow then see the failure
// when Add or Read is called on it.
QString TestWrittenIndex::write(const QString &name, const QByteArray &bytes)
{
    const QString path = dir->path() + "/" + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

void TestWrittenIndex::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestWrittenIndex::keepsTheNewestAcrossRestarts()
{
    QStringList paths;
    // One name holds a line break and one holds non-ASCII text and a space, so entries must
    // survive the index file unchanged.
    for (const QString &name :
         QStringList{"a.jpg", "b.jpg", "line\nbreak.jpg", "页 1.jpg", "e.jpg"})
        paths << write(name, name.toUtf8());
    {
        // Bound 3: after the five adds the newest are the line-break name, the non-ASCII name and
        // e.jpg; re-adding a.jpg pushes out the line-break name, leaving indexes 3, 4 and 0, which
        // the reload below checks.
        WrittenFiles files(index(), 3);
        for (const QString &path : paths)
            QVERIFY(files.Add(path));
        // A folder and a relative path are refused and do not count toward the bound.
        QVERIFY(!files.Add(dir->path()));
        QVERIFY(!files.Add("relative.jpg"));
        // Recorded again: the newest once more, so "a.jpg" outlives "b.jpg".
        QVERIFY(files.Add(paths[0]));
    }
    WrittenFiles files(index(), 3);
    QCOMPARE(files.Size(), 3);
    QByteArray bytes;
    QCOMPARE(files.Read(paths[1], bytes), ReplyCode::PathNotPermitted);
    QCOMPARE(files.Read(paths[2], bytes), ReplyCode::PathNotPermitted);
    // Each kept file returns exactly its own bytes, which are its name in UTF-8 as written above.
    for (int i : {0, 3, 4}) {
        QCOMPARE(files.Read(paths[i], bytes), ReplyCode::Base64Done);
        QCOMPARE(bytes, QFileInfo(paths[i]).fileName().toUtf8());
    }
    // The same file by a path spelt otherwise.
    QCOMPARE(files.Read(dir->path() + "//./x/../e.jpg", bytes), ReplyCode::Base64Done);
}

void TestWrittenIndex::goneFilesAreToldOnceThenForgotten()
{
    const QString path = write("a.jpg", "a");
    {
        WrittenFiles files(index());
        QVERIFY(files.Add(path));
    }
    QVERIFY(QFile::remove(path));
    WrittenFiles files(index());
    QByteArray bytes;
    // The first read after removal reports PathMissing and drops the entry, so the second read
    // finds nothing recorded and Size falls to 0.
    QCOMPARE(files.Read(path, bytes), ReplyCode::PathMissing);
    QCOMPARE(files.Read(path, bytes), ReplyCode::PathNotPermitted);
    QCOMPARE(files.Size(), 0);
}

void TestWrittenIndex::refusesFilesTooLargeToRead()
{
    const QString path = write("large.tiff", QByteArray());
    // truncate lengthens the empty file to one byte past WrittenFiles::maxServedBytes without the
    // test writing that much data; Read must refuse it and leave bytes empty.
    QCOMPARE(truncate(QFile::encodeName(path).constData(), WrittenFiles::maxServedBytes + 1), 0);
    WrittenFiles files(index());
    QVERIFY(files.Add(path));
    QByteArray bytes;
    QCOMPARE(files.Read(path, bytes), ReplyCode::PathNotPermitted);
    QVERIFY(bytes.isEmpty());
}

void TestWrittenIndex::toleratesACutLine()
{
    const QString first = write("a.jpg", "a");
    const QString second = write("b.jpg", "b");
    {
        WrittenFiles files(index());
        QVERIFY(files.Add(first));
        QVERIFY(files.Add(second));
    }
    // A crash while the second line was being appended.
    QFile file(index());
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Removing three bytes leaves the second line incomplete; on load, the complete first line is
    // kept and the partial one is not.
    QVERIFY(file.resize(file.size() - 3));
    file.close();
    WrittenFiles files(index());
    QByteArray bytes;
    QCOMPARE(files.Read(first, bytes), ReplyCode::Base64Done);
    QCOMPARE(files.Read(second, bytes), ReplyCode::PathNotPermitted);
    // Recording goes on after the cut line.
    QVERIFY(files.Add(second));
    WrittenFiles reloaded(index());
    QCOMPARE(reloaded.Read(second, bytes), ReplyCode::Base64Done);
}

QTEST_GUILESS_MAIN(TestWrittenIndex)
#include "tst_writtenindex.moc"
