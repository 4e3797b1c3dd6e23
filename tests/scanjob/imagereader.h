#pragma once
// Decodes output files with the format libraries themselves (libjpeg, libpng, libtiff and a
// plain PNM parser) into 8-bit RGB rasters, and reads the page number the simulator drew.

#include <QByteArray>
#include <QList>
#include <QString>

struct Raster {
    int width = 0;
    int height = 0;
    QByteArray rgb; // width * height * 3 bytes
    bool isValid() const { return width > 0 && height > 0; }
    // The three-digit page number in the middle of a simulated page, or -1.
    int pageNumber() const;
};

// One raster for jpg, png and pnm files; one per directory for TIFF. Empty on any error.
QList<Raster> readImage(const QString &path);

// Facts about a TIFF file as stored: byte order and the compression of each directory.
struct TiffLayout {
    bool bigEndian = false;
    QList<int> compressions;
};
TiffLayout readTiffLayout(const QString &path);
