#pragma once
// TIFF files assembled byte by byte, for the layouts libtiff will not write: old-style JPEG
// and colour maps of four components. One little-endian classic TIFF, one directory.

#include <QByteArray>

#include <cstdint>
#include <map>
#include <vector>

class RawTiff
{
public:
    RawTiff();

    // Appends bytes to the file (word-aligned) and returns their offset.
    uint32_t append(const QByteArray &bytes);

    // Directory entries; a later entry of the same tag replaces the earlier one.
    void shorts(uint16_t tag, const std::vector<uint16_t> &values);
    void longs(uint16_t tag, const std::vector<uint32_t> &values);
    void rational(uint16_t tag, uint32_t numerator, uint32_t denominator);

    // The whole file: header, appended bytes, then the directory and its values.
    QByteArray bytes() const;

private:
    struct Entry {
        uint16_t type = 0;
        uint32_t count = 0;
        QByteArray value; // little-endian
    };
    QByteArray data_;
    std::map<uint16_t, Entry> entries_;
};
