// Conversion benchmark: each case runs our conversion and GraphicsMagick doing the same
// work on the same files, side by side in one run, and prints the time ratio and the peak
// resident memory of both. Every run is a child process of its own so that its peak memory
// is its own.

#include "conversion.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace
{

const uint32_t A4Width = 2480, A4Length = 3508; // 300 dpi

struct RunResult {
    bool ok = false;
    double seconds = 0;
    long peakKiB = 0;
};

// Runs work (ours) or execs argv (the reference) in a child; times it and reads its peak RSS.
RunResult runChild(const std::function<int()> &work, const QStringList &argv = {})
{
    std::vector<QByteArray> args;
    for (const QString &a : argv)
        args.push_back(a.toLocal8Bit());
    std::vector<char *> cargs;
    for (QByteArray &a : args)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (work)
            _exit(work());
        execvp(cargs[0], cargs.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {
    };
    RunResult r;
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.peakKiB = usage.ru_maxrss;
    return r;
}

// One scanned A4 colour page: paper white, grey text lines, a colour photo block, sensor noise.
bool writeScannedPage(const QString &path, int seed)
{
    TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, A4Width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, A4Length);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint8_t> row(A4Width * 3);
    uint32_t noise = 12345u + uint32_t(seed);
    bool ok = true;
    for (uint32_t y = 0; y < A4Length && ok; y++) {
        const bool textLine = (y / 40) % 2 == 1 && y % 40 < 28;
        const bool photo = y > 1800 && y < 2600;
        for (uint32_t x = 0; x < A4Width; x++) {
            noise = noise * 1103515245u + 12345u;
            const int n = int((noise >> 16) & 7) - 3;
            int r = 245, g = 244, b = 240;
            if (photo && x > 300 && x < 2180) {
                r = int((x * 255) / A4Width);
                g = int((y * 97 + seed * 31) % 256);
                b = int(((x + y) / 8) % 256);
            } else if (textLine && x > 200 && x < 2280 && ((x / 18 + y / 40 + seed) % 7) < 5 &&
                       (x % 18) < 11) {
                r = g = b = 40;
            }
            row[x * 3] = uint8_t(std::clamp(r + n, 0, 255));
            row[x * 3 + 1] = uint8_t(std::clamp(g + n, 0, 255));
            row[x * 3 + 2] = uint8_t(std::clamp(b + n, 0, 255));
        }
        ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

// One scanned A4 bilevel page as the scanner writes it: Group 4, one row per strip.
bool writeBilevelPage(const QString &path, int seed)
{
    TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, A4Width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, A4Length);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint8_t> row((A4Width + 7) / 8);
    bool ok = true;
    for (uint32_t y = 0; y < A4Length && ok; y++) {
        std::fill(row.begin(), row.end(), 0);
        const bool textLine = (y / 40) % 2 == 1 && y % 40 < 28;
        for (uint32_t x = 200; textLine && x < 2280; x++)
            if (((x / 18 + y / 40 + seed) % 7) < 5 && (x % 18) < 11 && ((x * 7 + y * 3) % 5) < 3)
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
        ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

// A conversion measured against GraphicsMagick doing the same work.
struct BenchCase {
    const char *name;
    double target; // the ratio we aim for
    std::function<int()> ours;
    QStringList reference;
};

RunResult median(std::vector<RunResult> runs)
{
    std::sort(runs.begin(), runs.end(),
              [](const RunResult &a, const RunResult &b) { return a.seconds < b.seconds; });
    RunResult r = runs[runs.size() / 2];
    for (const RunResult &x : runs) {
        r.ok = r.ok && x.ok;
        r.peakKiB = std::max(r.peakKiB, x.peakKiB);
    }
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    const int pageCount = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const int repeats = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    QStringList pages, bilevelPages;
    for (int i = 0; i < pageCount; i++) {
        pages << dir.filePath(QString("page%1.tif").arg(i, 2, 10, QChar('0')));
        bilevelPages << dir.filePath(QString("bw%1.tif").arg(i, 2, 10, QChar('0')));
    }
    std::printf("generating %d pages of %ux%u RGB, Deflate, one row per strip...\n", pageCount,
                A4Width, A4Length);
    std::fflush(stdout);
    const RunResult generated = runChild([&] {
        for (int i = 0; i < pageCount; i++)
            if (!writeScannedPage(pages[i], i) || !writeBilevelPage(bilevelPages[i], i))
                return 1;
        return 0;
    });
    if (!generated.ok) {
        std::fprintf(stderr, "could not write the pages\n");
        return 1;
    }

    const QString merged = dir.filePath("merged.tif");
    const QString bilevelMerged = dir.filePath("bw-merged.tif");
    // The cases run in order: the PDF case converts the TIFF the merge case wrote.
    const std::vector<BenchCase> cases{
        {"merge to one LZW TIFF", 0.5, [&] { return combine2multiff(pages, merged, "lzw"); },
         QStringList{"gm", "convert"}
             << pages << QStringList{"-compress", "LZW", dir.filePath("merged-gm.tif")}},
        {"LZW TIFF to JPEG PDF", 0.5,
         [&] { return convert2pdf(merged, dir.filePath("colour.pdf")); },
         QStringList{"gm", "convert", merged, "-compress", "JPEG", dir.filePath("colour-gm.pdf")}},
        // What a multi-page PDF job does with bilevel pages: merge to LZW, then PDF (Group 4).
        {"bilevel G4 pages to PDF", 0.5,
         [&] {
             return combine2multiff(bilevelPages, bilevelMerged, "lzw") ||
                    convert2pdf(bilevelMerged, dir.filePath("bilevel.pdf"));
         },
         QStringList{"gm", "convert"}
             << bilevelPages << QStringList{"-compress", "Group4", dir.filePath("bilevel-gm.pdf")}},
    };
    // A process that does nothing shows how much of a peak is the process itself.
    const RunResult idle = runChild([] { return 0; });
    std::printf("idle child peak: %.1f MiB\n\n", idle.peakKiB / 1024.0);
    std::printf("%-26s %10s %12s %10s %12s %8s %8s\n", "case", "ours s", "ours MiB", "gm s",
                "gm MiB", "ratio", "target");
    int failures = 0;
    for (const BenchCase &c : cases) {
        std::vector<RunResult> ours, theirs;
        for (int i = 0; i < repeats; i++) {
            ours.push_back(runChild(c.ours));
            theirs.push_back(runChild(nullptr, c.reference));
        }
        const RunResult a = median(ours), b = median(theirs);
        if (!a.ok || !b.ok) {
            std::printf("%-26s failed (ours %s, gm %s)\n", c.name, a.ok ? "ok" : "failed",
                        b.ok ? "ok" : "failed");
            failures++;
            continue;
        }
        std::printf("%-26s %10.2f %12.1f %10.2f %12.1f %8.2f %8.2f\n", c.name, a.seconds,
                    a.peakKiB / 1024.0, b.seconds, b.peakKiB / 1024.0, a.seconds / b.seconds,
                    c.target);
    }
    return failures ? 1 : 0;
}
