// Documents built page by page while the pages arrive: byte for byte what the one-shot merge
// and conversion make from the same page files, for every page kind; and a document that fails
// or is abandoned leaves nothing under its name.

#include "conversion.h"
#include "documentstream.h"
#include "preparedstrips.h"
#include "tifffixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

enum PageKind { Colour, Gray, Bilevel, Mixed };

// A page as the scanner writes it: one row per strip, Deflate (Group 4 when 1-bit), with its
// resolution and the time it was scanned.
TestPage scannedPage(PageKind kind, int seed, uint32_t width, uint32_t length)
{
    TestPage p;
    p.width = width;
    p.length = length;
    p.seed = seed;
    p.compression = COMPRESSION_ADOBE_DEFLATE;
    if (kind == Mixed)
        kind = PageKind(seed % 3);
    if (kind == Colour) {
        p.spp = 3;
        p.photometric = PHOTOMETRIC_RGB;
    } else if (kind == Bilevel) {
        p.bits = 1;
        p.compression = COMPRESSION_CCITTFAX4;
        p.photometric = PHOTOMETRIC_MINISWHITE;
    }
    p.setTags = [seed](TIFF *tif) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 150.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        const QByteArray date = QString("2026:12:12 21:%1:05").arg(seed % 60, 2, 10, QChar('0')).toLatin1();
        TIFFSetField(tif, TIFFTAG_DATETIME, date.constData());
    };
    return p;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Everything in the folder, hidden files included.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

class TestDocumentStream : public QObject
{
    Q_OBJECT

private slots:
    void sameBytesAsOneShot_data();
    void sameBytesAsOneShot();
    void pageOrderOfTheWriter();
    void preparedStrips_data();
    void preparedStrips();
    void failedPageLeavesNothing_data();
    void failedPageLeavesNothing();
    void abandonedOrUnnamedLeavesNothing();

private:
    QStringList writePages(const QString &folder, const QList<TestPage> &pages);
    // The document streamed from pages, then the one-shot one under the same names; both
    // documents, and for a PDF both intermediate TIFFs, as bytes.
    // prepared: the strips of each page made ahead, or none.
    void compare(DocumentStream::Kind kind, const QStringList &pages, const QString &folder,
                 const QList<std::shared_ptr<PreparedStrips>> &prepared = {});
};

QStringList TestDocumentStream::writePages(const QString &folder, const QList<TestPage> &pages)
{
    QStringList paths;
    for (int i = 0; i < pages.size(); ++i) {
        paths.append(QString("%1/page%2.tiff").arg(folder).arg(i + 1, 4, 10, QChar('0')));
        if (!writeTiff(paths.last(), {pages[i]}))
            return {};
    }
    return paths;
}

void TestDocumentStream::compare(DocumentStream::Kind kind, const QStringList &pages,
                                 const QString &folder,
                                 const QList<std::shared_ptr<PreparedStrips>> &prepared)
{
    const bool pdf = kind == DocumentStream::Kind::Pdf;
    const QString out = folder + "/out";
    QVERIFY(QDir().mkpath(out));
    const QString document = out + (pdf ? "/doc0001.pdf" : "/doc0001.tiff");
    const QString intermediate = folder + "/20261212213000123.tiff";

    DocumentStream stream;
    QVERIFY(stream.begin(document, kind, pdf ? intermediate : QString()));
    for (int i = 0; i < pages.size(); ++i)
        stream.addPage(pages[i], prepared.value(i));
    QCOMPARE(stream.finish(), 0);
    QCOMPARE(entries(out), QStringList{QFileInfo(document).fileName()});
    const QByteArray streamed = contents(document);
    const QByteArray streamedIntermediate = contents(intermediate);

    QVERIFY(QFile::remove(document));
    QFile::remove(intermediate);
    if (pdf) {
        QCOMPARE(combine2multiff(pages, intermediate, "lzw"), 0);
        QCOMPARE(convert2pdf(intermediate, document), 0);
        QVERIFY(streamedIntermediate == contents(intermediate));
    } else {
        QCOMPARE(combine2multiff(pages, document, "lzw"), 0);
    }
    const QByteArray oneShot = contents(document);
    QVERIFY(!oneShot.isEmpty());
    QCOMPARE(streamed.size(), oneShot.size());
    QVERIFY(streamed == oneShot);
}

void TestDocumentStream::sameBytesAsOneShot_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("pageKind");
    QTest::addColumn<int>("count");
    const struct {
        const char *name;
        PageKind kind;
    } pageKinds[] = {{"colour", Colour}, {"gray", Gray}, {"1-bit", Bilevel}, {"mixed", Mixed}};
    for (const auto &document : {std::make_pair("pdf", DocumentStream::Kind::Pdf),
                                 std::make_pair("tiff", DocumentStream::Kind::Tiff)})
        for (const auto &page : pageKinds)
            for (int count : {1, 2, 50}) {
                if (page.kind == Mixed && count != 50)
                    continue;
                QTest::addRow("%s %s %d", document.first, page.name, count)
                    << int(document.second) << int(page.kind) << count;
            }
}

void TestDocumentStream::sameBytesAsOneShot()
{
    QFETCH(int, kind);
    QFETCH(int, pageKind);
    QFETCH(int, count);
    QTemporaryDir dir;
    QList<TestPage> pages;
    // Many pages are kept small; few pages are big enough for several strips of 16 rows.
    for (int i = 0; i < count; ++i)
        pages.append(count > 2 ? scannedPage(PageKind(pageKind), i, 24, 20)
                               : scannedPage(PageKind(pageKind), i, 203, 131));
    const QStringList paths = writePages(dir.path(), pages);
    QCOMPARE(paths.size(), count);
    compare(DocumentStream::Kind(kind), paths, dir.path());
}

// Page files that carry a PageNumber only now and then make the PDF writer reorder the pages
// of the merged TIFF; the document still comes out as the one-shot conversion makes it.
void TestDocumentStream::pageOrderOfTheWriter()
{
    QTemporaryDir dir;
    QList<TestPage> pages;
    for (int i = 0; i < 4; ++i) {
        TestPage p = scannedPage(Mixed, i, 30, 20);
        if (i == 2) {
            const auto tags = p.setTags;
            p.setTags = [tags](TIFF *tif) {
                tags(tif);
                TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(7), uint16_t(0));
            };
        }
        pages.append(p);
    }
    const QStringList paths = writePages(dir.path(), pages);
    QCOMPARE(paths.size(), 4);
    compare(DocumentStream::Kind::Pdf, paths, dir.path());
}

void TestDocumentStream::preparedStrips_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("pageKind");
    QTest::addColumn<bool>("sameRows"); // the strips were made from the pages' own rows
    for (const auto &document : {std::make_pair("pdf", DocumentStream::Kind::Pdf),
                                 std::make_pair("tiff", DocumentStream::Kind::Tiff)})
        for (const auto &page : {std::make_pair("colour", Colour), std::make_pair("gray", Gray)})
            for (const bool same : {true, false})
                QTest::addRow("%s %s %s", document.first, page.first,
                              same ? "own rows" : "other rows")
                    << int(document.second) << int(page.second) << same;
}

// Strips compressed while the pages were scanned are taken where they were made from the rows
// the page files hold, and never otherwise: the document is the one-shot one either way.
void TestDocumentStream::preparedStrips()
{
    QFETCH(int, kind);
    QFETCH(int, pageKind);
    QFETCH(bool, sameRows);
    QTemporaryDir dir;
    QList<TestPage> pages;
    // Pages of a megabyte or more: smaller images are merged without worker threads.
    const uint32_t width = pageKind == Colour ? 620 : 1100;
    for (int i = 0; i < 3; ++i)
        pages.append(scannedPage(PageKind(pageKind), i, width, 1000 + 7 * i));
    const QStringList paths = writePages(dir.path(), pages);
    QCOMPARE(paths.size(), 3);

    StripPreparer preparer;
    QList<std::shared_ptr<PreparedStrips>> prepared;
    for (int i = 0; i < pages.size(); ++i) {
        TestPage source = pages[i];
        if (!sameRows)
            source.seed += 100;
        const QByteArray rows = pattern(source);
        const int rowBytes = rows.size() / int(source.length);
        preparer.pageBegun(8);
        for (uint32_t y = 0; y < source.length; ++y)
            preparer.row(reinterpret_cast<const uint8_t *>(rows.constData()) + y * rowBytes,
                         size_t(rowBytes));
        preparer.pageEnded(true);
        prepared.append(preparer.takePage());
        QVERIFY(prepared.last());
    }
    // A page that ended unfinished leaves nothing to take.
    preparer.pageBegun(8);
    preparer.row(reinterpret_cast<const uint8_t *>("abc"), 3);
    preparer.pageEnded(false);
    QVERIFY(!preparer.takePage());
    preparer.wait();

    compare(DocumentStream::Kind(kind), paths, dir.path(), prepared);
    // The first page's strips are always kept (later ones may be let go while pages queue up).
    if (sameRows)
        QVERIFY(prepared.first()->taken() > 0);
    for (const auto &page : prepared)
        if (!sameRows)
            QCOMPARE(page->taken(), 0);
}

void TestDocumentStream::failedPageLeavesNothing_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("badPage"); // index of the page that is not a TIFF
    QTest::addRow("pdf, third of four") << int(DocumentStream::Kind::Pdf) << 2;
    QTest::addRow("tiff, third of four") << int(DocumentStream::Kind::Tiff) << 2;
    QTest::addRow("pdf, first") << int(DocumentStream::Kind::Pdf) << 0;
}

void TestDocumentStream::failedPageLeavesNothing()
{
    QFETCH(int, kind);
    QFETCH(int, badPage);
    QTemporaryDir dir;
    QList<TestPage> pages;
    for (int i = 0; i < 4; ++i)
        pages.append(scannedPage(Colour, i, 40, 30));
    QStringList paths = writePages(dir.path(), pages);
    QCOMPARE(paths.size(), 4);
    // A page file cut off in the middle of its data.
    QFile cut(paths[badPage]);
    QVERIFY(cut.open(QIODevice::ReadWrite));
    QVERIFY(cut.resize(cut.size() / 2));
    cut.close();

    const QString out = dir.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    const QString intermediate = dir.path() + "/merged.tiff";
    DocumentStream stream;
    QVERIFY(stream.begin(out + "/doc.pdf", DocumentStream::Kind(kind), intermediate));
    for (const QString &page : paths)
        stream.addPage(page);
    QCOMPARE(stream.finish(), 1);
    QCOMPARE(entries(out), QStringList());
    QVERIFY(!QFile::exists(intermediate));
}

void TestDocumentStream::abandonedOrUnnamedLeavesNothing()
{
    QTemporaryDir dir;
    const QStringList paths =
        writePages(dir.path(), {scannedPage(Gray, 1, 40, 30), scannedPage(Gray, 2, 40, 30)});
    const QString out = dir.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    const QString intermediate = dir.path() + "/merged.tiff";
    {
        // Abandoned half-way: by abort, and by going out of scope unfinished.
        DocumentStream aborted;
        QVERIFY(aborted.begin(out + "/a.pdf", DocumentStream::Kind::Pdf, intermediate));
        aborted.addPage(paths[0]);
        aborted.abort();
        QCOMPARE(aborted.finish(), 1);
        DocumentStream dropped;
        QVERIFY(dropped.begin(out + "/b.tiff", DocumentStream::Kind::Tiff));
        dropped.addPage(paths[0]);
        dropped.addPage(paths[1]);
    }
    QCOMPARE(entries(out), QStringList());
    QVERIFY(!QFile::exists(intermediate));

    // A name taken meanwhile is not replaced; a document without pages is not made.
    QFile taken(out + "/c.tiff");
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.write("keep");
    taken.close();
    DocumentStream late;
    QVERIFY(late.begin(out + "/c.tiff", DocumentStream::Kind::Tiff));
    late.addPage(paths[0]);
    QCOMPARE(late.finish(), 1);
    DocumentStream empty;
    QVERIFY(empty.begin(out + "/d.pdf", DocumentStream::Kind::Pdf, intermediate));
    QCOMPARE(empty.finish(), 1);
    QCOMPARE(entries(out), QStringList{"c.tiff"});
    QCOMPARE(contents(out + "/c.tiff"), QByteArray("keep"));
    QVERIFY(!QFile::exists(intermediate));
}

QTEST_GUILESS_MAIN(TestDocumentStream)
#include "tst_documentstream.moc"
