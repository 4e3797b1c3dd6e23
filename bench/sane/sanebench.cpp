// Times SaneScan writing a 300-dpi 200x200 mm colour page from the SANE test backend to each
// format against the same pixels encoded by the format library directly plus the backend's
// raw delivery time, all measured in this run; then the peak memory of streamed pages; then a
// 300-dpi A4 TIFF page with its strips compressed on a worker thread against the same page
// written by libtiff alone on the reading thread.
#include "sanescan.h"
#include "tiffwriter.h"

#include <sane/sane.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <jpeglib.h>
#include <png.h>
#include <stdexcept>
#include <sys/resource.h>
#include <tiffio.h>
#include <vector>

namespace
{
// Rows are rowBytes apart and there are height of them; the encoders below step through data by
// that stride. data stays empty when the page was read with discard set.
struct Page {
    int width = 0;
    int height = 0;
    int rowBytes = 0;
    std::vector<uint8_t> data;
};

// Writes the backend configuration: one test device with the given geometry and mode.
void configure(const QString &dir, const char *mode, int dpi, int mm, bool hand, int depth = 8,
               int height = 0)
{
    QFile dll(dir + "/dll.conf");
    dll.open(QIODevice::WriteOnly);
    dll.write("test\n");
    QFile conf(dir + "/test.conf");
    conf.open(QIODevice::WriteOnly);
    // Each arg() fills the lowest-numbered marker still left, so the markers take mode, dpi, mm,
    // hand, depth and height in that order. For example, configure(dir, "Color", 300, 210, false,
    // 8, 297) gives br_x 210 and br_y 297. A height of 0 makes the page square, mm by mm.
    conf.write(QString("number_of_devices 1\nmode %1\ndepth %5\nresolution %2\n"
                       "test-picture \"Color pattern\"\nbr_x %3\nbr_y %6\nhand-scanner %4\n")
                   .arg(mode)
                   .arg(dpi)
                   .arg(mm)
                   .arg(hand ? "true" : "false")
                   .arg(depth)
                   .arg(height > 0 ? height : mm)
                   .toUtf8());
}

// One page read through the library; kept in memory unless discard is set, in which case the
// time taken is the backend's delivery alone.
Page readRaw(bool discard = false)
{
    // The entry points come straight from libsane.so.1 instead of through SaneScan, so the time
    // measured here is the backend's alone, without the frontend's work.
    QLibrary lib(QStringLiteral("sane"), 1);
    auto open = reinterpret_cast<decltype(&::sane_open)>(lib.resolve("sane_open"));
    auto close = reinterpret_cast<decltype(&::sane_close)>(lib.resolve("sane_close"));
    auto start = reinterpret_cast<decltype(&::sane_start)>(lib.resolve("sane_start"));
    auto read = reinterpret_cast<decltype(&::sane_read)>(lib.resolve("sane_read"));
    auto params =
        reinterpret_cast<decltype(&::sane_get_parameters)>(lib.resolve("sane_get_parameters"));
    auto cancel = reinterpret_cast<decltype(&::sane_cancel)>(lib.resolve("sane_cancel"));
    if (!open || !close || !start || !read || !params || !cancel)
        throw std::runtime_error("libsane.so.1 not usable");
    SANE_Handle h = nullptr;
    SANE_Parameters p;
    // The calls short-circuit: a nonzero status from sane_open skips the rest, and any nonzero
    // status throws.
    if (open("test:0", &h) || start(h) || params(h, &p))
        throw std::runtime_error("cannot start the test backend");
    Page page;
    page.width = p.pixels_per_line;
    page.height = p.lines;
    page.rowBytes = p.bytes_per_line;
    // With discard the buffer stays empty, so the clamp below makes every copy zero bytes and only
    // the backend's reading is timed.
    if (!discard)
        page.data.resize(size_t(p.bytes_per_line) * size_t(p.lines));
    size_t filled = 0;
    std::vector<uint8_t> chunk(32 * 1024 * 1024);
    SANE_Int len = 0;
    // Reading stops at the first status that is not SANE_STATUS_GOOD, which includes the end of
    // the page. Bytes beyond lines times bytes_per_line are dropped by the min clamp rather than
    // written past the buffer.
    while (read(h, chunk.data(), SANE_Int(chunk.size()), &len) == SANE_STATUS_GOOD) {
        const size_t n = std::min(size_t(len), page.data.size() - filled);
        memcpy(page.data.data() + filled, chunk.data(), n);
        filled += n;
    }
    cancel(h);
    close(h);
    return page;
}

void encodePnm(const Page &p, const char *file)
{
    FILE *f = fopen(file, "w");
    // The pixels go out as one block after the header, which matches P6 only while rows are packed
    // three bytes per pixel, as the 8-bit colour configuration delivers.
    fprintf(f, "P6\n# SANE data follows\n%d %d\n255\n", p.width, p.height);
    fwrite(p.data.data(), 1, p.data.size(), f);
    fclose(f);
}

void encodePng(const Page &p, const char *file, int dpi)
{
    FILE *f = fopen(file, "w");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // PNG stores density per metre: 300 dpi times 39.37 inches per metre gives 11811.02, which
    // truncates to 11811.
    const png_uint_32 ppm = png_uint_32(dpi * 39.3700787401575);
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (int y = 0; y < p.height; ++y)
        png_write_row(png, p.data.data() + size_t(y) * size_t(p.rowBytes));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

void encodeJpeg(const Page &p, const char *file, int dpi)
{
    FILE *f = fopen(file, "w");
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(p.width);
    c.image_height = JDIMENSION(p.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    c.write_JFIF_header = TRUE;
    // density_unit 1 means dots per inch in the JFIF header.
    c.density_unit = 1;
    c.X_density = c.Y_density = UINT16(dpi);
    // Quality has to be set after jpeg_set_defaults, which resets it. TRUE limits the tables to
    // baseline values.
    jpeg_set_quality(&c, 75, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < p.height; ++y) {
        JSAMPROW row = const_cast<uint8_t *>(p.data.data()) + size_t(y) * size_t(p.rowBytes);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(f);
}

void encodeTiff(const Page &p, const char *file, int dpi)
{
    TIFF *t = TIFFOpen(file, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(1));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
    // ZIPQUALITY is a codec tag that libtiff accepts only once COMPRESSION names Deflate, so it
    // has to follow that line. Level 9 is the strongest.
    TIFFSetField(t, TIFFTAG_ZIPQUALITY, 9);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, float(dpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, float(dpi));
    for (int y = 0; y < p.height; ++y)
        TIFFWriteScanline(t, const_cast<uint8_t *>(p.data.data()) + size_t(y) * size_t(p.rowBytes),
                          uint32_t(y), 0);
    TIFFClose(t);
}

// Best of a few runs, in milliseconds.
double best(int runs, const std::function<void()> &work)
{
    // The minimum over the runs is kept, so a slow first run, with cold caches or files, does not
    // count. Starting at 1e30 lets the first run always replace it.
    double ms = 1e30;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        ms = std::min(ms, double(timer.nsecsElapsed()) / 1e6);
    }
    return ms;
}

// Returns the number after key as the kernel prints it, in kB: "VmHWM:   123456 kB" gives 123456.
// Returns -1 when no line starts with key.
long statusKiB(const char *key)
{
    QFile f("/proc/self/status");
    f.open(QIODevice::ReadOnly);
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(strlen(key))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

double fileMiB(const QString &file)
{
    return double(QFileInfo(file).size()) / 1048576.0;
}

// Peak resident memory above the level before one page is scanned, in MiB.
double peakOfOnePage(SaneScan &scan, const QString &prefix, const char *ext)
{
    // Writing "5" to clear_refs resets the peak resident size (VmHWM) to the current one. VmHWM
    // read after the scan is then the peak of this page alone. When the reset fails, the result is
    // -1 instead of a misleading figure.
    QFile clear("/proc/self/clear_refs");
    const bool reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    clear.close();
    QFile::remove(prefix + "1." + ext);
    const long idle = statusKiB("VmRSS:");
    scan.Scan(prefix, ext, 1, 1, true, false);
    const long peak = statusKiB("VmHWM:");
    return reset ? double(peak - idle) / 1024.0 : -1;
}

// The page of the run before is removed first: the frontend never writes over a file.
int scanPage(SaneScan &scan, const QString &prefix, const char *ext)
{
    QFile::remove(prefix + "1." + ext);
    return scan.Scan(prefix, ext, 1, 1, true, false);
}

// Processor time of this process (all its threads) so far, in milliseconds.
double cpuMs()
{
    // User and system time are added in two parts: seconds times 1000, plus microseconds divided
    // by 1000. For example, 1 s plus 250000 µs gives 1250 ms.
    rusage use;
    getrusage(RUSAGE_SELF, &use);
    return (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 +
           (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
}

// Wall time of one 300-dpi A4 TIFF page with the strips compressed on a worker thread against
// libtiff alone on the reading thread, runs of the two interleaved.
void tiffWorker(const QString &confDir, const QTemporaryDir &out, int dpi)
{
    printf("\n300-dpi A4 TIFF page, strips on a worker thread against libtiff alone (median ms)\n");
    printf("%-14s %12s %12s %8s %10s %10s %6s\n", "page", "libtiff ms", "worker ms", "ratio",
           "cpu/wall", "cpu/wall", "same");
    const struct {
        const char *label;
        const char *mode;
        int depth;
    } pages[] = {
        {"colour 8-bit", "Color", 8}, {"gray 8-bit", "Gray", 8}, {"colour 16-bit", "Color", 16}};
    for (const auto &p : pages) {
        // The height argument makes the page 210 by 297 mm, which is A4. A new SaneScan is opened
        // below for each kind of page.
        configure(confDir, p.mode, dpi, 210, false, p.depth, 297);
        SaneScan scan;
        scan.Init();
        QVector<QString> names;
        scan.GetDeviceList(names);
        scan.OpenDevice("test:0");
        std::vector<double> alone, aside;
        double cpu[2] = {0, 0}, wall[2] = {0, 0};
        // The alone and worker runs alternate within each of the five rounds, so drift in machine
        // load falls on both. After sorting the five times, index 2 is the median.
        for (int i = 0; i < 5; ++i) {
            for (int worker = 0; worker < 2; ++worker) {
                // setStripWorker is one switch shared by every later TIFF write, so it is set
                // before each run.
                TiffWriter::setStripWorker(worker == 1);
                const double before = cpuMs();
                const double ms = best(
                    1, [&] { scanPage(scan, out.filePath(worker ? "aside" : "alone"), "tiff"); });
                // Processor time over wall time above 1 means more than one thread was busy during
                // the page.
                cpu[worker] += cpuMs() - before;
                wall[worker] += ms;
                (worker ? aside : alone).push_back(ms);
            }
        }
        scan.CloseDevice();
        scan.Exit();
        std::sort(alone.begin(), alone.end());
        std::sort(aside.begin(), aside.end());
        // The files differ only if their creation dates fell into different seconds.
        QFile a(out.filePath("alone1.tiff")), b(out.filePath("aside1.tiff"));
        a.open(QIODevice::ReadOnly);
        b.open(QIODevice::ReadOnly);
        const QByteArray x = a.readAll(), y = b.readAll();
        // The sizes must match exactly; then every byte except the last 20 of each file is
        // compared.
        const bool same = x.size() == y.size() && x.left(x.size() - 20) == y.left(y.size() - 20);
        printf("%-14s %12.0f %12.0f %8.2f %10.2f %10.2f %6s\n", p.label, alone[2], aside[2],
               aside[2] / alone[2], cpu[0] / wall[0], cpu[1] / wall[1], same ? "yes" : "NO");
    }
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir conf;
    QTemporaryDir out;
    // This has to be set before any SaneScan is initialised, so libsane reads the files that
    // configure() writes into this folder.
    qputenv("SANE_CONFIG_DIR", conf.path().toLocal8Bit());
    const int dpi = 300;
    const int runs = 3;
    // "tiff" as the argument: only the worker-thread figure.
    if (argc > 1 && strcmp(argv[1], "tiff") == 0) {
        tiffWorker(conf.path(), out, dpi);
        return 0;
    }

    // Memory first, while nothing else is held.
    TIFFSetWarningHandler(nullptr);
    printf("Peak resident memory above idle while one page is written (MiB):\n");
    const struct {
        const char *label;
        int mm;
        bool hand;
    } memoryCases[] = {{"streamed page, 100x100 mm", 100, false},
                       {"streamed page, 200x200 mm", 200, false},
                       {"buffered page (unknown height)", 200, true}};
    for (const auto &m : memoryCases) {
        configure(conf.path(), "Color", dpi, m.mm, m.hand);
        SaneScan scan;
        scan.Init();
        QVector<QString> names;
        if (scan.GetDeviceList(names) || scan.OpenDevice("test:0")) {
            fprintf(stderr, "the SANE test backend is not available\n");
            return 1;
        }
        // A first page is written before measuring, so allocations made only once per device open
        // do not show up in the peak.
        scanPage(scan, out.filePath("warm"), "pnm");
        // The peak is taken with "pnm", so it reflects holding and streaming the page rather than
        // an encoder's buffers.
        const double peak = peakOfOnePage(scan, out.filePath("mem"), "pnm");
        printf("  %-32s %7.1f   (page image %.1f MiB)\n", m.label, peak,
               fileMiB(out.filePath("mem1.pnm")));
        scan.CloseDevice();
        scan.Exit();
    }

    // At 300 dpi, 200 mm (7.87 in) is about 2362 pixels a side, roughly 16 MiB of 8-bit RGB. That
    // is the page every format row below writes.
    configure(conf.path(), "Color", dpi, 200, false);
    SaneScan scan;
    scan.Init();
    QVector<QString> names;
    scan.GetDeviceList(names);
    Page page;
    // Delivery is timed with discard set; the page kept for the encoders is read once more
    // afterwards.
    const double deliver = best(runs, [&] { readRaw(true); });
    page = readRaw();
    printf("\n%dx%d colour page at %d dpi (%.1f MiB); backend delivery %.0f ms\n", page.width,
           page.height, dpi, double(page.data.size()) / 1048576.0, deliver);
    printf("%-6s %12s %12s %12s %8s %10s %10s\n", "format", "SaneScan ms", "library ms",
           "lib+raw ms", "ratio", "file MiB", "lib MiB");
    const QByteArray ref = QFile::encodeName(out.filePath("reference"));
    const struct {
        const char *ext;
        std::function<void()> encode;
    } formats[] = {{"pnm", [&] { encodePnm(page, ref.constData()); }},
                   {"png", [&] { encodePng(page, ref.constData(), dpi); }},
                   {"jpg", [&] { encodeJpeg(page, ref.constData(), dpi); }},
                   {"tiff", [&] { encodeTiff(page, ref.constData(), dpi); }}};
    for (const auto &f : formats) {
        // The library encodes from memory, so its time plus the backend's delivery is the cost of
        // doing the two steps separately. A ratio of 1.0 means SaneScan costs no more than that
        // sum.
        const double library = best(runs, f.encode);
        // The device is opened for each format and closed after its runs, so each format starts
        // from a freshly opened device.
        scan.OpenDevice("test:0");
        const double ours = best(runs, [&] { scanPage(scan, out.filePath("page"), f.ext); });
        scan.CloseDevice();
        printf("%-6s %12.0f %12.0f %12.0f %8.2f %10.2f %10.2f\n", f.ext, ours, library,
               library + deliver, ours / (library + deliver),
               fileMiB(out.filePath(QString("page1.") + f.ext)),
               fileMiB(out.filePath("reference")));
    }
    scan.Exit();
    // The worker-thread table runs last and reconfigures the backend itself.
    tiffWorker(conf.path(), out, dpi);
    return 0;
}
