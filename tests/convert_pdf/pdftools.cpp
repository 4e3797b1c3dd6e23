/*
 * Checks PDFs from outside the converter. runTool starts a program, waits for it and collects its
 * exit code and output; listImages parses the table printed by pdfimages -list; renderPage
 * rasterises one page with pdftoppm and reads it back through readPnm; psnr scores two rasters
 * against each other. StderrCapture points file descriptor 2 at a temporary file from construction
 * until text() or destruction.
 */
#include "pdftools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

ToolRun runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolRun run;
    // After 60 s, or if the program never starts, the default run is returned: exit code -1 and
    // empty output.
    if (!process.waitForFinished(60000))
        return run;
    // A crash also maps to -1, so 0 always means a normal exit with status 0.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<PdfImage> listImages(const QString &pdf)
{
    std::vector<PdfImage> images;
    const QList<QByteArray> lines = runTool("pdfimages", {"-list", pdf}).out.split('\n');
    // The first two lines of the table are its header and a dashed separator.
    for (int i = 2; i < lines.size(); i++) {
        const QStringList f = QString::fromLatin1(lines[i]).split(' ', Qt::SkipEmptyParts);
        // Shorter rows, such as the empty last line, are skipped; fields 1, 2 and 9 onward are not
        // used.
        if (f.size() < 10)
            continue;
        PdfImage image;
        image.page = f[0].toInt();
        image.width = f[3].toInt();
        image.height = f[4].toInt();
        image.color = f[5];
        image.components = f[6].toInt();
        image.bpc = f[7].toInt();
        image.encoding = f[8];
        images.push_back(image);
    }
    return images;
}

namespace
{

// Reads a binary P5 or P6 file with maxval 255.
Raster readPnm(const QByteArray &bytes)
{
    Raster raster;
    int pos = 0;
    // Skips whitespace and '#' comments up to the end of the line, then returns the next run of
    // non-space bytes.
    auto token = [&]() {
        while (pos < bytes.size() && (isspace(uchar(bytes[pos])) || bytes[pos] == '#')) {
            if (bytes[pos] == '#')
                while (pos < bytes.size() && bytes[pos] != '\n')
                    pos++;
            else
                pos++;
        }
        int start = pos;
        while (pos < bytes.size() && !isspace(uchar(bytes[pos])))
            pos++;
        return bytes.mid(start, pos - start);
    };
    QByteArray magic = token();
    raster.channels = magic == "P5" ? 1 : magic == "P6" ? 3 : 0;
    raster.width = token().toInt();
    raster.height = token().toInt();
    // The maxval token is read and discarded; the caller relies on it being 255.
    token();
    // Skips the single whitespace byte between the header and the binary data.
    pos++;
    // For example a 100 x 50 P6 image needs 15000 bytes.
    size_t size = size_t(raster.width) * raster.height * raster.channels;
    // An unknown magic number or truncated data gives an empty raster.
    if (raster.channels == 0 || bytes.size() - pos < qsizetype(size))
        return Raster();
    raster.pixels.assign(bytes.constData() + pos, bytes.constData() + pos + size);
    return raster;
}

} // namespace

Raster renderPage(const QString &pdf, int page, int dpi, bool gray)
{
    QTemporaryDir dir;
    QString prefix = dir.filePath("page");
    // Rendered at four times the resolution; the centre of each 4 x 4 block is the pixel, so
    // the renderer's smoothing of pixel edges does not blur the comparison.
    const int scale = 4;
    // For example 150 dpi renders at 600; -singlefile drops the page number from the output name.
    QStringList args = {"-r", QString::number(dpi * scale), "-f",         QString::number(page),
                        "-l", QString::number(page),        "-singlefile"};
    if (gray)
        args << "-gray";
    args << pdf << prefix;
    runTool("pdftoppm", args);
    // If pdftoppm failed the file is missing, readPnm returns an empty raster, and the result is 0
    // x 0.
    Raster big = readPnm(readAll(prefix + (gray ? ".pgm" : ".ppm")));
    Raster raster;
    // Integer division drops any partial block at the right and bottom edges.
    raster.width = big.width / scale;
    raster.height = big.height / scale;
    raster.channels = big.channels;
    for (int y = 0; y < raster.height; y++)
        for (int x = 0; x < raster.width; x++)
            for (int c = 0; c < big.channels; c++)
                raster.pixels.push_back(big.pixels[(size_t(y * scale + scale / 2) * big.width +
                                                    size_t(x * scale) + scale / 2) *
                                                       big.channels +
                                                   c]);
    return raster;
}

double psnr(const Raster &a, const Raster &b)
{
    if (a.width != b.width || a.height != b.height || a.channels != b.channels ||
        a.pixels.size() != b.pixels.size() || a.pixels.empty())
        return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < a.pixels.size(); i++) {
        double d = double(a.pixels[i]) - double(b.pixels[i]);
        sum += d * d;
    }
    if (sum == 0.0)
        return std::numeric_limits<double>::infinity();
    double mse = sum / double(a.pixels.size());
    // For example a mean squared error of 1 gives 10 * log10(65025), about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

StderrCapture::StderrCapture()
{
    // The process id and object address keep captures in different processes or objects apart.
    path_ = QDir::temp().filePath(QString("korvex-stderr-%1-%2").arg(getpid()).arg(quintptr(this)));
    // Output already buffered goes to the real stderr, not into the capture.
    fflush(stderr);
    saved_ = dup(2);
    int fd = open(path_.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // fd 2 now refers to the file; the extra descriptor is no longer needed.
    dup2(fd, 2);
    close(fd);
}

QByteArray StderrCapture::text()
{
    // The restore happens only once; later calls just read the file again.
    if (!done_) {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        done_ = true;
    }
    return readAll(path_);
}

StderrCapture::~StderrCapture()
{
    // Restores stderr if text() was never called, then deletes the file.
    text();
    QFile::remove(path_);
}
