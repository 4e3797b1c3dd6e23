#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <vector>

// Points SANE_CONFIG_DIR at a private folder that enables only the SANE "test" backend (two
// devices, test options on). The library reads it once, at its first initialisation.
void configureTestBackend();

// Pixels as plain sample values: 1-bit pages hold 1 for black, 16-bit pages the sample value.
struct Pixels {
    int width = 0;
    int height = 0;
    int channels = 1;
    int depth = 8;
    std::vector<uint16_t> samples;
    bool operator==(const Pixels &o) const
    {
        return width == o.width && height == o.height && channels == o.channels &&
               depth == o.depth && samples == o.samples;
    }
};

// Reads one page straight from the backend through the SANE library, bypassing the frontend:
// the reference that written files are compared with. The library must be initialised.
Pixels readRawPage(const char *device);

// Reads the raw words of an option (or the bytes of a string option) straight from the backend.
std::vector<int> readRawOption(const char *device, const char *name);

// Pixel decoders built on each format's own library (PNM is parsed by hand).
Pixels decodePnm(const QString &file);
Pixels decodePng(const QString &file, int *bitDepth = nullptr, int *pixelsPerMetre = nullptr);
Pixels decodeJpeg(const QString &file, int *density = nullptr);
Pixels decodeTiff(const QString &file, int directory = 0);

// Samples reduced to 8 bits the way a JPEG page stores them.
Pixels toEightBit(const Pixels &p);
double psnr(const Pixels &a, const Pixels &b);

// 8-bit pixels compressed by libjpeg with its defaults at quality 75, then decoded again.
Pixels jpegRoundTrip(const Pixels &p, const QString &scratchFile);

// Captures what the current thread writes to standard error (or output) while it lives.
class CaptureFd
{
public:
    explicit CaptureFd(int fd);
    ~CaptureFd();
    QByteArray text();

private:
    int fd;
    int saved;
    QTemporaryDir dir;
    QString file;
    bool done = false;
};
