#pragma once
// Multi-page documents judged by independent readers: qpdf and poppler for PDFs, libtiff for
// TIFFs; the pages' content read back as the numbers the simulator drew on them.

#include "imagereader.h"

#include <QList>
#include <QString>
#include <QStringList>

// Runs an outside reader and returns what it printed; exitCode gets its status (-1 for a crash).
QString runTool(const QString &program, const QStringList &args, int *exitCode = nullptr);

// The pages of a PDF rendered by poppler at a low resolution, through files in scratch.
QList<Raster> renderPdf(const QString &path, const QString &scratch);
// qpdf --check finds nothing wrong.
bool pdfIsSound(const QString &path);
// Pages as pdfinfo counts them; 0 when it cannot read the file.
int pdfPageCount(const QString &path);
// The simulator's page number on every page, in order: a PDF rendered by pdftoppm into
// scratch, a TIFF read directory by directory.
QList<int> documentPageNumbers(const QString &path, const QString &scratch);
