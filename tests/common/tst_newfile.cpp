/*
 * Tests CreateNewFileStream, CreateNewFile and RenameNoReplace from newfile.h against names
 * already taken by a plain file, a symbolic link, a dangling link or a FIFO, each planted with
 * POSIX calls. Each row also checks that the file the link points to stays unchanged and that
 * nothing is created at the dangling link's target.
 */
#include "newfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// New files are created only under free names, never through links or into FIFOs, and a
// finished file never takes a name that is already used.
class TestNewFile : public QObject
{
    Q_OBJECT

private slots:
    void createsOnlyFreeNames_data();
    void createsOnlyFreeNames();
    void renameNeverReplaces();

private:
    // The functions under test take C strings, so names are returned in the file system's
    // encoding.
    QByteArray path(const char *name) const { return QFile::encodeName(dir.filePath(name)); }
    static QByteArray read(const QByteArray &file)
    {
        QFile f(QFile::decodeName(file));
        // The marker makes a missing file differ from an empty one in comparisons.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    QTemporaryDir dir;
};

void TestNewFile::createsOnlyFreeNames_data()
{
    // An empty value plants nothing, so the name "out-" is free.
    QTest::addColumn<QString>("planted"); // what already has the name
    QTest::addColumn<bool>("created");
    QTest::newRow("free name") << "" << true;
    QTest::newRow("own file") << "file" << false;
    QTest::newRow("link to a file") << "link" << false;
    QTest::newRow("dangling link") << "dangling" << false;
    QTest::newRow("fifo") << "fifo" << false;
}

void TestNewFile::createsOnlyFreeNames()
{
    QFETCH(QString, planted);
    QFETCH(bool, created);
    // The name is "out-<planted>", for example "out-link"; the victim is written again in every
    // row with the content "victim".
    const QByteArray target = path("victim"), name = path(qPrintable("out-" + planted));
    QFile victim(QFile::decodeName(target));
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.write("victim");
    victim.close();
    if (planted == "file")
        QVERIFY(QFile::copy(QFile::decodeName(target), QFile::decodeName(name)));
    else if (planted == "link")
        QCOMPARE(symlink(target.constData(), name.constData()), 0);
    else if (planted == "dangling")
        QCOMPARE(symlink(path("nowhere").constData(), name.constData()), 0);
    else if (planted == "fifo")
        QCOMPARE(mkfifo(name.constData(), 0600), 0);

    // Only the free-name row expects a stream; every other row expects null with errno set to
    // EEXIST.
    FILE *stream = CreateNewFileStream(name.constData());
    QCOMPARE(stream != nullptr, created);
    if (stream) {
        QCOMPARE(fputs("new", stream) >= 0, true);
        QCOMPARE(fclose(stream), 0);
        QCOMPARE(read(name), QByteArray("new"));
    } else {
        QCOMPARE(errno, EEXIST);
    }
    // In no row may the link target be written through.
    QCOMPARE(read(target), QByteArray("victim"));
    // The dangling link points at "nowhere"; following it would create that file.
    QVERIFY(QFile::exists(QFile::decodeName(path("nowhere"))) == false);
    unlink(name.constData());
    unlink(target.constData());
}

void TestNewFile::renameNeverReplaces()
{
    const QByteArray from = path("page.part"), to = path("page"), other = path("other");
    // Each file holds its own path as content, so later reads show which file ended up under which
    // name.
    for (const QByteArray &file : {from, other}) {
        const int fd = CreateNewFile(file.constData());
        QVERIFY(fd >= 0);
        QCOMPARE(write(fd, file.constData(), file.size()), ssize_t(file.size()));
        close(fd);
    }
    // The rename to a free name succeeds, and the source name disappears.
    QVERIFY(RenameNoReplace(from.constData(), to.constData()));
    QCOMPARE(read(to), from);
    QVERIFY(!QFile::exists(QFile::decodeName(from)));

    // A taken final name stays as it was, and so does the file that could not move.
    QVERIFY(!RenameNoReplace(other.constData(), to.constData()));
    QCOMPARE(errno, EEXIST);
    QCOMPARE(read(to), from);
    QCOMPARE(read(other), other);
}

QTEST_GUILESS_MAIN(TestNewFile)
#include "tst_newfile.moc"
