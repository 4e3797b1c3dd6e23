#pragma once
// The whole surface of the conversion subsystem: merging page files into one TIFF and
// turning a TIFF into a PDF, in-process. Each returns 0 when the output was written
// completely, 1 on any failure; diagnostics go to standard error.

#include <QList>
#include <QString>

int combine2multiff(const QList<QString> &pages, const QString &output, const QString &compression);
int compresstiff(const QString &input, const QString &output, const QString &compression);
int compressjpegtiff(const QString &input, const QString &output);
int convert2pdf(const QString &tiffPath, const QString &pdfPath);
