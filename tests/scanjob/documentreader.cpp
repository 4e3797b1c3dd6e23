/*
 * Runs outside programs (poppler's pdftoppm and pdfinfo, and qpdf) and reads their output, so that
 * PDFs and TIFFs are judged by readers other than the code under test. The PDF pages are rendered
 * into scratch files, read, and then deleted.
 */
#include "documentreader.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

QString runTool(const QString &program, const QStringList &args, int *exitCode)
{
    QProcess tool;
    tool.start(program, args);
    tool.waitForFinished(60000);
    if (exitCode)
        *exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QList<Raster> renderPdf(const QString &path, const QString &scratch)
{
    QDir().mkpath(scratch);
    const QString prefix = scratch + "/rendered";
    runTool("pdftoppm", {"-r", "50", path, prefix});
    QList<Raster> pages;
    for (const QString &name : QDir(scratch).entryList({"rendered-*.ppm"}, QDir::Files)) {
        pages += readImage(scratch + "/" + name);
        // Each rendered file is removed once read, so a later call on the same scratch folder does
        // not count it again.
        QFile::remove(scratch + "/" + name);
    }
    return pages;
}

bool pdfIsSound(const QString &path)
{
    int status = -1;
    runTool("qpdf", {"--check", path}, &status);
    return status == 0;
}

int pdfPageCount(const QString &path)
{
    const QString info = runTool("pdfinfo", {path});
    // With no "Pages:" line the capture is empty and toInt gives 0.
    return QRegularExpression("Pages:\\s+(\\d+)").match(info).captured(1).toInt();
}

QList<int> documentPageNumbers(const QString &path, const QString &scratch)
{
    const QList<Raster> pages = path.endsWith(".pdf") ? renderPdf(path, scratch) : readImage(path);
    QList<int> numbers;
    for (const Raster &page : pages)
        numbers.append(page.pageNumber());
    return numbers;
}
