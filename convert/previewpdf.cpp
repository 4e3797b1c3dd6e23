#include "previewdecoders.h"

#include <QRegularExpression>

namespace Preview
{
namespace
{
// The image dictionaries the service writes are a few hundred bytes.
constexpr int maxDictionary = 4096;

// A number following name in the dictionary text; -1 when absent.
qint64 numberAfter(const QString &dictionary, const QString &name)
{
    const QRegularExpression pattern(QRegularExpression::escape(name) + R"(\s+(-?\d{1,10})\b)");
    const QRegularExpressionMatch match = pattern.match(dictionary);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

bool has(const QString &dictionary, const QString &pattern)
{
    return QRegularExpression(pattern).match(dictionary).hasMatch();
}

// The value of the indirect object "<number> 0 obj" when it is a plain whole number.
qint64 indirectNumber(const QByteArray &file, qint64 number)
{
    const QByteArray head = "\n" + QByteArray::number(number) + " 0 obj";
    const int at = file.indexOf(head);
    if (at < 0)
        return -1;
    const QString text = QString::fromLatin1(file.mid(at + head.size(), 32));
    const QRegularExpressionMatch match = QRegularExpression(R"(^\s*(\d{1,10})\s)").match(text);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

void putShort(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xff)).append(char(value >> 8));
}

void putLong(QByteArray &out, quint32 value)
{
    putShort(out, quint16(value & 0xffff));
    putShort(out, quint16(value >> 16));
}

// A TIFF in one strip around Group 4 data; whiteIsZero tells how its decoded bits read.
QByteArray faxTiff(const QByteArray &data, quint32 width, quint32 height, bool whiteIsZero)
{
    struct Entry {
        quint16 tag;
        quint16 type; // 3 SHORT, 4 LONG
        quint32 value;
    };
    constexpr quint32 entries = 9;
    constexpr quint32 dataOffset = 8 + 2 + entries * 12 + 4;
    const Entry table[entries] = {
        {256, 4, width},
        {257, 4, height},
        {258, 3, 1},
        {259, 3, 4},
        {262, 3, whiteIsZero ? 0u : 1u},
        {273, 4, dataOffset},
        {277, 3, 1},
        {278, 4, height},
        {279, 4, quint32(data.size())},
    };
    QByteArray out("II*\0", 4);
    putLong(out, 8);
    putShort(out, entries);
    for (const Entry &e : table) {
        putShort(out, e.tag);
        putShort(out, e.type);
        putLong(out, 1);
        if (e.type == 3) {
            putShort(out, quint16(e.value));
            putShort(out, 0);
        } else {
            putLong(out, e.value);
        }
    }
    putLong(out, 0);
    return out + data;
}
} // namespace

// The first image of a PDF as the service writes it: a JPEG (DCTDecode) for gray and colour
// pages, Group 4 (CCITTFaxDecode, K -1) for black-and-white ones, in DeviceGray or DeviceRGB.
// Anything else is Unsupported.
Status decodePdf(const QByteArray &file, PreviewScaler &scaler)
{
    if (!file.startsWith("%PDF-"))
        return Status::Unsupported;
    const int subtype = file.indexOf("/Subtype /Image");
    if (subtype < 0)
        return Status::Unsupported;
    const int start = file.lastIndexOf(" obj", subtype);
    const int streamAt = file.indexOf("stream", subtype);
    if (start < 0 || streamAt < 0 || streamAt - start > maxDictionary)
        return Status::Malformed;
    const QString dictionary = QString::fromLatin1(file.mid(start, streamAt - start));
    qint64 length = -1;
    const QRegularExpressionMatch lengthMatch =
        QRegularExpression(R"(/Length\s+(\d{1,10})(\s+0\s+R)?)").match(dictionary);
    if (lengthMatch.hasMatch()) {
        length = lengthMatch.captured(1).toLongLong();
        if (!lengthMatch.captured(2).isEmpty())
            length = indirectNumber(file, length);
    }
    qint64 dataAt = streamAt + 6;
    if (file.mid(int(dataAt), 2) == "\r\n")
        dataAt += 2;
    else if (file.mid(int(dataAt), 1) == "\n")
        dataAt += 1;
    else
        return Status::Malformed;
    if (length < 0 || dataAt + length > file.size())
        return Status::Malformed;
    const QByteArray data = file.mid(int(dataAt), int(length));
    const qint64 width = numberAfter(dictionary, "/Width");
    const qint64 height = numberAfter(dictionary, "/Height");
    const qint64 bits = numberAfter(dictionary, "/BitsPerComponent");
    const bool gray = has(dictionary, R"(/ColorSpace\s*/DeviceGray\b)");
    const bool rgb = has(dictionary, R"(/ColorSpace\s*/DeviceRGB\b)");
    const bool inverted = has(dictionary, R"(/Decode\s*\[\s*1)");
    if (width <= 0 || height <= 0 || !(gray || rgb))
        return Status::Unsupported;
    if (width > maxSide || height > maxSide)
        return Status::TooLarge;
    // RGB samples stored without the colour transform would be read as YCbCr: left out.
    if (has(dictionary, R"(/Filter\s*/DCTDecode\b)") && bits == 8 && !inverted &&
        !(rgb && numberAfter(dictionary, "/ColorTransform") == 0))
        return decodeJpeg(data, scaler);
    if (has(dictionary, R"(/Filter\s*/CCITTFaxDecode\b)") && bits == 1 && gray &&
        numberAfter(dictionary, "/K") == -1) {
        // libtiff hands out the coder's bits, 1 for a "black" run. The filter gives those bits
        // as samples with BlackIs1 and their opposite without; a sample of 1 is white unless a
        // Decode array turns it round. So a coder's 1 shows black (white is zero) exactly when
        // BlackIs1 and Decode are both given or both left out.
        const bool blackIs1 = has(dictionary, R"(/BlackIs1\s+true\b)");
        return decodeTiff(faxTiff(data, quint32(width), quint32(height), blackIs1 == inverted),
                          scaler);
    }
    return Status::Unsupported;
}
} // namespace Preview
