#include "frame.h"
#include "tiffwriter.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <thread>

// TIFF pages whose Deflate strips are compressed on a worker thread must be the very bytes
// libtiff writes alone, for every layout and in both single- and multi-page files.
class TestTiffStrips : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup() { TiffWriter::setStripWorker(true); }
    void sameBytes_data();
    void sameBytes();
    void fileFullEndsPage_data();
    void fileFullEndsPage();

private:
    QTemporaryDir dir;
};

namespace
{
struct Layout {
    int kind;
    int depth;
    int channels;
    int pixels;
    int padding; // bytes a delivered row carries beyond its pixels
};
} // namespace
Q_DECLARE_METATYPE(Layout)

namespace
{
// Rows that look like a scan: gradients, noise, and a few flat bands that compress well.
std::vector<uint8_t> page_bytes(const PageFormat &f, int rows, uint32_t seed)
{
    std::vector<uint8_t> data(size_t(f.rowBytes) * size_t(rows));
    for (size_t i = 0; i < data.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const size_t y = i / size_t(f.rowBytes);
        data[i] = (y / 8) % 3 == 0 ? uint8_t(y) : uint8_t(i / 11 + y + (seed >> 24) % 23);
    }
    return data;
}

PageFormat format_of(const Layout &l)
{
    PageFormat f;
    f.kind = l.kind;
    f.channels = l.channels;
    f.color = l.channels > 1;
    f.depth = l.depth;
    f.pixels = l.pixels;
    f.rowBytes = int(f.pixelBytes()) + l.padding;
    f.resolution = 300;
    return f;
}

// Writes pages (each given by its seed) into path; rows arrive in uneven pieces, as reads do.
// The status of the first step that fails, or 0.
// beforeFinish runs after the rows of each page are written.
int write_pages(const QString &path, const Layout &l, bool multi, const QList<uint32_t> &seeds,
                int rows, bool worker, int *aside = nullptr,
                const std::function<void()> &beforeFinish = {})
{
    TiffWriter::setStripWorker(worker);
    FILE *file = fopen(QFile::encodeName(path).constData(), "w+b");
    if (!file)
        return -1;
    int status = 0;
    {
        TiffWriter writer(file, "test", multi);
        const PageFormat f = format_of(l);
        for (int page = 0; page < seeds.size() && status == 0; ++page) {
            writer.setPageNumber(page);
            std::vector<uint8_t> data = page_bytes(f, rows, seeds[page]);
            status = writer.begin(f, -1);
            for (size_t at = 0, piece = 1; status == 0 && at < data.size(); piece = piece * 3 + 1) {
                const size_t n = std::min(piece, data.size() - at);
                status = writer.write(data.data() + at, n);
                at += n;
            }
            if (beforeFinish)
                beforeFinish();
            if (status == 0)
                status = writer.finish();
        }
        if (aside)
            *aside = writer.pagesCompressedAside();
    }
    fclose(file);
    return status;
}

// The file's bytes with its creation date blotted out: the two runs may straddle a second.
QByteArray without_date(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QByteArray bytes = f.readAll();
    static const QRegularExpression date("\\d{4}:\\d\\d:\\d\\d \\d\\d:\\d\\d:\\d\\d");
    for (auto m = date.globalMatch(QString::fromLatin1(bytes.constData(), bytes.size()));
         m.hasNext();) {
        const auto match = m.next();
        bytes.replace(match.capturedStart(), match.capturedLength(), QByteArray(19, '#'));
    }
    return bytes;
}
} // namespace

void TestTiffStrips::initTestCase()
{
    if (std::thread::hardware_concurrency() < 2)
        QSKIP("one core: pages are always written by libtiff alone");
}

void TestTiffStrips::sameBytes_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<bool>("multi");
    QTest::addColumn<int>("pages");
    // 300-dpi A4 rows (2480 pixels) of colour 8-bit fit libtiff's strip buffer and go through
    // libdeflate; colour 16-bit and four samples do not and go through zlib.
    const struct {
        const char *name;
        Layout layout;
    } layouts[] = {
        {"color8 A4", {SANE_FRAME_RGB, 8, 3, 2480, 0}},
        {"color16 A4", {SANE_FRAME_RGB, 16, 3, 2480, 0}},
        {"gray8 A4", {SANE_FRAME_GRAY, 8, 1, 2480, 0}},
        {"gray16 A4", {SANE_FRAME_GRAY, 16, 1, 2480, 0}},
        {"lineart A4", {SANE_FRAME_GRAY, 1, 1, 2480, 0}},
        {"rgbi8", {kFrameRgbi, 8, 4, 1201, 0}},
        {"ir16", {kFrameIr, 16, 1, 333, 0}},
        {"color8 edge of buffer", {SANE_FRAME_RGB, 8, 3, 2725, 0}},
        {"color8 padded rows", {SANE_FRAME_RGB, 8, 3, 101, 5}},
        {"gray8 one pixel", {SANE_FRAME_GRAY, 8, 1, 1, 0}},
    };
    for (const auto &l : layouts) {
        QTest::newRow(QByteArray(l.name).append(" single").constData()) << l.layout << false << 1;
        QTest::newRow(QByteArray(l.name).append(" multi").constData()) << l.layout << true << 3;
    }
}

void TestTiffStrips::sameBytes()
{
    QFETCH(Layout, layout);
    QFETCH(bool, multi);
    QFETCH(int, pages);
    // Several contents per layout: a compressor that only matched by chance would show.
    for (uint32_t round = 0; round < 4; ++round) {
        QList<uint32_t> seeds;
        for (int p = 0; p < pages; ++p)
            seeds << round * 10 + uint32_t(p) + 1;
        const int rows = 40 + int(round) * 7;
        const QString old = dir.filePath("old.tiff");
        const QString aside = dir.filePath("aside.tiff");
        QCOMPARE(write_pages(old, layout, multi, seeds, rows, false), 0);
        int pagesAside = -1;
        QCOMPARE(write_pages(aside, layout, multi, seeds, rows, true, &pagesAside), 0);
        // Lineart is CCITT-coded by libtiff; every Deflate page goes through the worker.
        QCOMPARE(pagesAside, layout.depth == 1 ? 0 : pages);
        const QByteArray a = without_date(old);
        QVERIFY(a.size() > 8 + rows);
        QVERIFY2(a == without_date(aside), qPrintable(QString("round %1").arg(round)));
    }
}

void TestTiffStrips::fileFullEndsPage_data()
{
    QTest::addColumn<bool>("worker");
    QTest::newRow("libtiff alone") << false;
    QTest::newRow("worker") << true;
}

// Strips that could not be written end the page with 11 either way, and nothing hangs, even
// when the file could grow again by the time the page is closed.
void TestTiffStrips::fileFullEndsPage()
{
    QFETCH(bool, worker);
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    const Layout color{SANE_FRAME_RGB, 8, 3, 2480, 0};
    const int status = write_pages(dir.filePath("full.tiff"), color, false, {7}, 400, worker,
                                   nullptr, [&] { setrlimit(RLIMIT_FSIZE, &saved); });
    setrlimit(RLIMIT_FSIZE, &saved);
    QCOMPARE(status, 11);
}

QTEST_GUILESS_MAIN(TestTiffStrips)
#include "tst_tiffstrips.moc"
