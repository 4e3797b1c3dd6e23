/*
 * Builds an output folder holding job leftovers, look-alike names and symbolic links, then checks
 * that OutputFolders::RemoveLeftovers deletes exactly three entries and returns that count. The
 * removed entries are img0001.png.part, scan12.tiff.part and the .korvex-AbC123 directory together
 * with its contents. Links that are named like leftovers survive, and so does their target outside
 * the folder. A folder that does not exist yields 0.
 */
#include "outputfolders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// What an interrupted job leaves is removed at start-up, and nothing else: not files that only
// look alike, and nothing reached through a link.
class TestLeftovers : public QObject
{
    Q_OBJECT
private slots:
    void removesOnlyUnfinishedFilesOfJobs();
};

namespace
{
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}
} // namespace

void TestLeftovers::removesOnlyUnfinishedFilesOfJobs()
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString out = dir.path();
    for (const char *name : {"img0001.png.part", "scan12.tiff.part", "img0002.png", "notes.part",
                             "img.png.part", ".korvex-other"})
        touch(out + "/" + name);
    QVERIFY(QDir(out).mkdir(".korvex-AbC123"));
    touch(out + "/.korvex-AbC123/document.pdf");
    touch(outside.path() + "/keep.pdf");
    QVERIFY(QFile::link(outside.path(), out + "/.korvex-XyZ789"));
    // Both links have leftover-like names and must be kept; keep.pdf still existing shows that
    // nothing was removed through them.
    QVERIFY(QFile::link(outside.path() + "/keep.pdf", out + "/img0003.pdf.part"));

    QCOMPARE(OutputFolders::RemoveLeftovers(out), 3);
    const QStringList left = QDir(out).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QCOMPARE(left, QStringList({".korvex-XyZ789", ".korvex-other", "img.png.part", "img0002.png",
                                "img0003.pdf.part", "notes.part"}));
    QVERIFY(QFile::exists(outside.path() + "/keep.pdf"));
    QCOMPARE(OutputFolders::RemoveLeftovers(out + "/missing"), 0);
}

QTEST_GUILESS_MAIN(TestLeftovers)
#include "tst_leftovers.moc"
