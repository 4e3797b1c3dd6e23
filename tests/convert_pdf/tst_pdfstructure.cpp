// The PDF text of the writer byte for byte: objects, page geometry, info dictionary, page
// order, cross-reference table, and the refusals that stop a conversion.

#include "conversion.h"
#include "pdftools.h"
#include "tiff2pdf.h"
#include "tifffixture.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

namespace
{

TiffPage page(uint32_t width, uint32_t length, uint16_t bits, uint16_t samples,
              uint16_t photometric, float dpi)
{
    TiffPage p;
    p.width = width;
    p.length = length;
    p.bits = bits;
    p.samples = samples;
    p.photometric = photometric;
    p.resolution = dpi;
    p.data = bits == 1 ? bilevelPattern(width, length) : gradient(width, length, samples);
    return p;
}

// Every cross-reference entry points at the start of its object.
void verifyXref(const QByteArray &pdf, int objects)
{
    // The +1 skips the newline, so xref is the offset of the "xref" keyword itself; when the
    // keyword is absent lastIndexOf gives -1, xref becomes 0 and the QVERIFY fails.
    int xref = pdf.lastIndexOf("\nxref\n") + 1;
    QVERIFY(xref > 0);
    // The one subsection counts the free entry for object 0 as well, so 8 objects give "0 9".
    QByteArray head =
        QByteArray("xref\n0 ") + QByteArray::number(objects + 1) + " \n0000000000 65535 f \n";
    QCOMPARE(pdf.mid(xref, head.size()), head);
    for (int i = 1; i <= objects; i++) {
        // Each entry is exactly 20 bytes (10-digit offset, space, 5-digit generation, space, "n",
        // space, newline), so entry i sits at head.size() + (i - 1) * 20 past the keyword; for i =
        // 3 that is 40 bytes past the header.
        QByteArray line = pdf.mid(xref + head.size() + (i - 1) * 20, 20);
        QVERIFY2(line.endsWith(" 00000 n \n"), line.constData());
        qlonglong offset = line.left(10).toLongLong();
        QByteArray start = QByteArray::number(i) + " 0 obj\n";
        // The offset must land exactly on "i 0 obj\n"; an offset one byte off makes this
        // comparison fail.
        QCOMPARE(pdf.mid(int(offset), start.size()), start);
    }
    // startxref must repeat the keyword offset found above, and nothing may follow "%%EOF\n".
    QByteArray tail = "startxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    QVERIFY(pdf.endsWith(tail));
}

// Returns the text between "N 0 obj\n" and the next "endobj\n", or an empty array when the object
// is missing. Matching on the leading newline keeps object 1 from being found inside "11 0 obj".
QByteArray object(const QByteArray &pdf, int number)
{
    QByteArray start = "\n" + QByteArray::number(number) + " 0 obj\n";
    int from = pdf.indexOf(start);
    if (from < 0)
        return QByteArray();
    from += start.size();
    return pdf.mid(from, pdf.indexOf("endobj\n", from) - from);
}

} // namespace

// Each slot builds TIFF pages through the fixture, writes them into the shared temporary
// directory, runs convert2pdf and checks the PDF bytes. The fixed names in.tif and out.pdf are
// overwritten by every test that uses them.
class PdfStructureTest : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString path(const char *name) { return dir.filePath(name); }

    // Returns the PDF bytes only when convert2pdf returns the expected code. A failed TIFF write
    // or an unexpected code gives an empty array, so later object() lookups and comparisons fail.
    QByteArray convert(const std::vector<TiffPage> &pages, int expected = 0)
    {
        const QString tiff = path("in.tif"), pdf = path("out.pdf");
        if (!writeTiff(tiff, pages))
            return QByteArray();
        int result = convert2pdf(tiff, pdf);
        if (result != expected)
            qWarning("convert2pdf returned %d", result);
        return result == expected ? readAll(pdf) : QByteArray();
    }

private slots:
    // At 300 dpi a 2480×3508 page measures 2480 / 300 × 72 = 595.2 by 3508 / 300 × 72 = 841.92
    // points. Objects are numbered catalog 1, info 2, pages 3, page 4, contents 5, contents length
    // 6, image 7, image length 8.
    void bilevelA4Page()
    {
        TiffPage p = page(2480, 3508, 1, 1, PHOTOMETRIC_MINISWHITE, 300);
        // Sixteen-row strips split the 3508 rows into 220 strips, while the PDF still holds one
        // image object with one CCITT stream.
        p.rowsPerStrip = 16;
        QByteArray pdf = convert({p});
        QVERIFY(!pdf.isEmpty());
        // The header line is followed by a binary comment line, and object 1 starts directly after
        // it.
        QVERIFY(pdf.startsWith("%PDF-1.1 \n%\xe2\xe3\xcf\xd3\n1 0 obj\n"));
        QCOMPARE(object(pdf, 1), QByteArray("<< \n/Type /Catalog \n/Pages 3 0 R \n>>\n"));
        QCOMPARE(object(pdf, 3),
                 QByteArray("<< \n/Type /Pages \n/Kids [ 4 0 R ] \n/Count 1 \n>> \n"));
        QCOMPARE(object(pdf, 4),
                 QByteArray("<<\n/Type /Page \n/Parent 3 0 R \n"
                            "/MediaBox [0.0000 0.0000 595.2000 841.9200] \n/Contents 5 0 R \n"
                            "/Resources << \n/XObject <<\n/Im1 7 0 R >>\n"
                            "/ProcSet [ /ImageB ]\n>>\n>>\n"));
        // The cm matrix scales the unit-square image to the full page, using the same numbers as
        // the MediaBox.
        const QByteArray line = "q  595.2000 0.0000 0.0000 841.9200 0.0000 0.0000 cm /Im1 Do Q\n";
        QCOMPARE(object(pdf, 5), "<< \n/Length 6 0 R \n >>\nstream\n" + line + "\nendstream\n");
        // The stream's Length is held in indirect object 6, and its value is the byte count of the
        // content line alone, without the newline before "endstream".
        QCOMPARE(object(pdf, 6), QByteArray::number(line.size()) + "\n");
        QByteArray image = object(pdf, 7);
        QVERIFY(image.startsWith("<< \n/Length 8 0 R \n/Type /XObject \n/Subtype /Image \n"
                                 "/Name /Im1\n/Width 2480\n/Height 3508\n/BitsPerComponent 1\n"
                                 "/ColorSpace /DeviceGray \n/Filter /CCITTFaxDecode "
                                 "/DecodeParms << /K -1 /Columns 2480 /Rows 3508>>\n >>\n"
                                 "stream\n"));
        QVERIFY(image.endsWith("\nendstream\n"));
        // 7 is the length of "stream\n", so data is where the image bytes begin.
        int data = image.indexOf("stream\n") + 7;
        // Object 8 must equal the byte count between "stream\n" and "\nendstream\n", which is the
        // data actually written.
        QCOMPARE(object(pdf, 8),
                 QByteArray::number(image.size() - data - int(strlen("\nendstream\n"))) + "\n");
        // An empty object 9 shows that a single page takes exactly 8 objects.
        QVERIFY(object(pdf, 9).isEmpty());
        verifyXref(pdf, 8);
        // /Size 9 counts the 8 objects plus free entry 0. Both /ID strings are 32 hex digits, and
        // the check after the match requires them to be identical.
        QRegularExpression trailer("trailer\n<<\n/Size 9\n/Root 1 0 R \n/Info 2 0 R \n"
                                   "/ID\\[<([0-9A-F]{32})><([0-9A-F]{32})>\\]\n>>\nstartxref\n");
        QRegularExpressionMatch match =
            trailer.match(QString::fromLatin1(pdf.mid(pdf.lastIndexOf("trailer\n"))));
        QVERIFY(match.hasMatch());
        QCOMPARE(match.captured(1), match.captured(2));
    }

    // A min-is-black bilevel page adds /BlackIs1 true, while the min-is-white A4 page above has no
    // such entry. Columns and Rows repeat the 64×32 size.
    void blackIsZeroBilevel()
    {
        QByteArray pdf = convert({page(64, 32, 1, 1, PHOTOMETRIC_MINISBLACK, 72)});
        QVERIFY(object(pdf, 7).contains(
            "/DecodeParms << /K -1 /Columns 64 /Rows 32 /BlackIs1 true >>\n >>\n"));
    }

    // Gray and RGB rows differ in colour space and ProcSet name. Only the white-is-zero row gets a
    // /Decode [ 1 0 ] array, which inverts the gray values.
    void grayAndRgb_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("photometric");
        QTest::addColumn<QByteArray>("colorSpace");
        QTest::addColumn<QByteArray>("procSet");
        QTest::addColumn<QByteArray>("decode");
        QTest::newRow("gray") << 1 << int(PHOTOMETRIC_MINISBLACK) << QByteArray("/DeviceGray \n")
                              << QByteArray("/ImageB ") << QByteArray();
        QTest::newRow("white is zero")
            << 1 << int(PHOTOMETRIC_MINISWHITE) << QByteArray("/DeviceGray \n")
            << QByteArray("/ImageB ") << QByteArray("/Decode [ 1 0 ]\n");
        QTest::newRow("rgb") << 3 << int(PHOTOMETRIC_RGB) << QByteArray("/DeviceRGB \n")
                             << QByteArray("/ImageC ") << QByteArray();
    }

    void grayAndRgb()
    {
        QFETCH(int, samples);
        QFETCH(int, photometric);
        QFETCH(QByteArray, colorSpace);
        QFETCH(QByteArray, procSet);
        QFETCH(QByteArray, decode);
        // Eight-bit pages come out as DCTDecode images, so the stream data must start with the
        // JPEG start marker checked below.
        QByteArray pdf =
            convert({page(2480, 3508, 8, uint16_t(samples), uint16_t(photometric), 300)});
        QVERIFY(object(pdf, 4).contains("/ProcSet [ " + procSet + "]\n>>\n>>\n"));
        QVERIFY(object(pdf, 4).contains("/MediaBox [0.0000 0.0000 595.2000 841.9200] \n"));
        QVERIFY(object(pdf, 7).startsWith(
            "<< \n/Length 8 0 R \n/Type /XObject \n/Subtype /Image \n/Name /Im1\n/Width 2480\n"
            "/Height 3508\n/BitsPerComponent 8\n/ColorSpace " +
            colorSpace + decode +
            "/Filter /DCTDecode /DecodeParms << /ColorTransform 1 >>\n >>\nstream\n\xff\xd8"));
        verifyXref(pdf, 8);
    }

    // The DateTime "YYYY:MM:DD HH:MM:SS" becomes D: followed by its 14 digits, used for both
    // dates. In the text entries, parentheses and backslashes get a backslash, and byte 0xe9
    // becomes octal \351 (3·64 + 5·8 + 1 = 233). A date shorter than the full form is not copied,
    // and only the prefix is then checked.
    void infoDictionary_data()
    {
        QTest::addColumn<QByteArray>("dateTime");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("entries");
        QTest::newRow("date and texts")
            << QByteArray("2024:01:02 03:04:05") << QByteArray("scan (1) \\ \xe9")
            << QByteArray("/CreationDate (D:20240102030405)\n/ModDate (D:20240102030405)\n"
                          "/Producer (libtiff / tiff2pdf - 20201219)\n"
                          "/Creator (scan \\(1\\) \\\\ \\351)\n/Author (scan \\(1\\) \\\\ \\351)\n"
                          "/Title (scan \\(1\\) \\\\ \\351)\n/Subject (scan \\(1\\) \\\\ \\351)\n");
        QTest::newRow("short date is ignored")
            << QByteArray("2024:01:02") << QByteArray() << QByteArray("/CreationDate (D:");
    }

    void infoDictionary()
    {
        QFETCH(QByteArray, dateTime);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, entries);
        TiffPage first = page(32, 32, 8, 1, PHOTOMETRIC_MINISBLACK, 72);
        // Only the second page carries the tags, so the expected entries show they are read from a
        // page other than the first.
        TiffPage last = first;
        last.extraTags = [&](TIFF *tif) {
            TIFFSetField(tif, TIFFTAG_DATETIME, dateTime.constData());
            if (!text.isEmpty()) {
                for (ttag_t tag : {TIFFTAG_SOFTWARE, TIFFTAG_ARTIST, TIFFTAG_DOCUMENTNAME,
                                   TIFFTAG_IMAGEDESCRIPTION})
                    TIFFSetField(tif, tag, text.constData());
            }
        };
        QByteArray info = object(convert({first, last}), 2);
        QVERIFY2(info.startsWith("<< \n" + entries), info.constData());
        if (text.isEmpty()) {
            // Without texts the dictionary holds only the two dates, which must carry the same 14
            // digits, and the Producer line.
            QVERIFY(QRegularExpression("^<< \n/CreationDate \\(D:(\\d{14})\\)\n/ModDate "
                                       "\\(D:\\1\\)\n/Producer \\(libtiff / tiff2pdf - "
                                       "20201219\\)\n>> \n$")
                        .match(QString::fromLatin1(info))
                        .hasMatch());
        } else {
            // With texts set, the dictionary must end right after the closing parenthesis of its
            // last entry.
            QVERIFY(info.endsWith(")\n>> \n"));
        }
    }

    // Each page takes five objects (page, contents, contents length, image, image length), so the
    // second page starts at 9 and the file has 13 objects. At 72 dpi a 30×60 page is 30×60 points,
    // and its image is named Im2.
    void twoPages()
    {
        TiffPage one = page(40, 20, 8, 1, PHOTOMETRIC_MINISBLACK, 72);
        TiffPage two = page(30, 60, 1, 1, PHOTOMETRIC_MINISWHITE, 72);
        QByteArray pdf = convert({one, two});
        QCOMPARE(object(pdf, 3),
                 QByteArray("<< \n/Type /Pages \n/Kids [ 4 0 R 9 0 R ] \n/Count 2 \n>> \n"));
        QVERIFY(object(pdf, 9).contains("/MediaBox [0.0000 0.0000 30.0000 60.0000] \n"
                                        "/Contents 10 0 R \n/Resources << \n/XObject <<\n"
                                        "/Im2 12 0 R >>\n"));
        QVERIFY(object(pdf, 12).contains("/Name /Im2\n/Width 30\n/Height 60\n"));
        verifyXref(pdf, 13);
    }

    // PageNumber orders the pages; ties keep the file order.
    void pageNumbersOrderPages()
    {
        // Widths 10, 11 and 12 identify the file order. The page numbered 0 (width 11) comes first
        // with its image at object 7. The two pages numbered 2 follow in file order, widths 10 and
        // 12, at objects 12 and 17.
        std::vector<TiffPage> pages;
        const uint16_t numbers[] = {2, 0, 2};
        for (uint32_t i = 0; i < 3; i++) {
            TiffPage p = page(10 + i, 10, 8, 1, PHOTOMETRIC_MINISBLACK, 72);
            uint16_t n = numbers[i];
            // PAGENUMBER takes two values: the page's number and the total, here 3.
            p.extraTags = [n](TIFF *tif) { TIFFSetField(tif, TIFFTAG_PAGENUMBER, n, 3); };
            pages.push_back(p);
        }
        QByteArray pdf = convert(pages);
        QVERIFY(object(pdf, 7).contains("/Width 11\n"));
        QVERIFY(object(pdf, 12).contains("/Width 10\n"));
        QVERIFY(object(pdf, 17).contains("/Width 12\n"));
    }

    // Every row uses a 300×200 pixel page. With no resolution the 300 dpi default gives 300 / 300
    // × 72 = 72 by 48 points. At 100 pixels per centimetre, 3 cm / 2.54 × 72 = 85.0394 and 2 cm
    // gives 56.6929. With no unit and resolution 2, 300 / 2 = 150 and 200 / 2 = 100. Orientations
    // 6 and 8 swap the box to 48×72. Orientations 2 and 3 keep it and negate matrix terms, adding
    // 72 or 48 as translations so the image stays on the page.
    void geometry_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<float>("dpi");
        QTest::addColumn<int>("unit");
        QTest::addColumn<QByteArray>("mediaBox");
        QTest::addColumn<QByteArray>("matrix");
        QTest::newRow("no resolution is 300 dpi")
            << 1 << 0.0f << int(RESUNIT_INCH) << QByteArray("0.0000 0.0000 72.0000 48.0000")
            << QByteArray("72.0000 0.0000 0.0000 48.0000 0.0000 0.0000");
        QTest::newRow("centimetre")
            << 1 << 100.0f << int(RESUNIT_CENTIMETER) << QByteArray("0.0000 0.0000 85.0394 56.6929")
            << QByteArray("85.0394 0.0000 0.0000 56.6929 0.0000 0.0000");
        QTest::newRow("no unit") << 1 << 2.0f << int(RESUNIT_NONE)
                                 << QByteArray("0.0000 0.0000 150.0000 100.0000")
                                 << QByteArray("150.0000 0.0000 0.0000 100.0000 0.0000 0.0000");
        QTest::newRow("mirrored") << 2 << 300.0f << int(RESUNIT_INCH)
                                  << QByteArray("0.0000 0.0000 72.0000 48.0000")
                                  << QByteArray("-72.0000 0.0000 0.0000 48.0000 72.0000 0.0000");
        QTest::newRow("upside down")
            << 3 << 300.0f << int(RESUNIT_INCH) << QByteArray("0.0000 0.0000 72.0000 48.0000")
            << QByteArray("-72.0000 0.0000 0.0000 -48.0000 72.0000 48.0000");
        QTest::newRow("turned right")
            << 6 << 300.0f << int(RESUNIT_INCH) << QByteArray("0.0000 0.0000 48.0000 72.0000")
            << QByteArray("0.0000 -72.0000 48.0000 0.0000 0.0000 72.0000");
        QTest::newRow("turned left")
            << 8 << 300.0f << int(RESUNIT_INCH) << QByteArray("0.0000 0.0000 48.0000 72.0000")
            << QByteArray("0.0000 72.0000 -48.0000 0.0000 48.0000 0.0000");
    }

    void geometry()
    {
        QFETCH(int, orientation);
        QFETCH(float, dpi);
        QFETCH(int, unit);
        QFETCH(QByteArray, mediaBox);
        QFETCH(QByteArray, matrix);
        TiffPage p = page(300, 200, 8, 1, PHOTOMETRIC_MINISBLACK, dpi);
        p.orientation = uint16_t(orientation);
        p.resolutionUnit = uint16_t(unit);
        if (dpi == 0.0f)
            p.resolution = 0.0f;
        QByteArray pdf = convert({p});
        QVERIFY2(object(pdf, 4).contains("/MediaBox [" + mediaBox + "] \n"), pdf.left(600));
        // The content stream must draw the image with exactly this matrix.
        QVERIFY(object(pdf, 5).contains("q  " + matrix + " cm /Im1 Do Q\n"));
    }

    // An ICC profile lifts the header to 1.3 and becomes object 7, with N 3 and an Alternate
    // matching the RGB samples. It pushes the image to object 8, where the image names it as
    // ICCBased, for 9 objects in all. qpdf --check must then accept the file.
    void iccProfile()
    {
        TiffPage p = page(16, 16, 8, 3, PHOTOMETRIC_RGB, 72);
        const QByteArray profile(200, 'p');
        p.extraTags = [&](TIFF *tif) {
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.constData());
        };
        QByteArray pdf = convert({p});
        QVERIFY(pdf.startsWith("%PDF-1.3 \n"));
        QCOMPARE(object(pdf, 7), "<< \n/N 3 \n/Alternate /DeviceRGB \n/Length 200 \n >>\nstream\n" +
                                     profile + "\nendstream\n");
        QVERIFY(object(pdf, 8).contains("/ColorSpace [/ICCBased 7 0 R] \n/Filter /DCTDecode"));
        verifyXref(pdf, 9);
        QCOMPARE(runTool("qpdf", {"--check", path("out.pdf")}).exitCode, 0);
    }

    // The D65 chromaticities x = 0.3127, y = 0.3290 become X = x / y = 0.9505, Y = 1 and Z = (1 −
    // x − y) / y = 1.0891. The sRGB primaries add the CalRGB matrix. The Lab row sets no white
    // point and gets the values 0.9643 1.0000 0.8251.
    void calibratedColorSpaces_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("photometric");
        QTest::addColumn<bool>("primaries");
        QTest::addColumn<QByteArray>("colorSpace");
        QTest::newRow("gray") << 1 << int(PHOTOMETRIC_MINISBLACK) << false
                              << QByteArray("[/CalGray << \n/WhitePoint [0.9505 1.0000 1.0891] \n"
                                            "/Gamma 2.2 \n>>] \n");
        QTest::newRow("rgb") << 3 << int(PHOTOMETRIC_RGB) << true
                             << QByteArray("[/CalRGB << \n/WhitePoint [0.9505 1.0000 1.0891] \n"
                                           "/Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 "
                                           "0.1805 0.0722 0.9505] \n/Gamma [2.2 2.2 2.2] \n>>] \n");
        QTest::newRow("lab") << 3 << int(PHOTOMETRIC_CIELAB) << false
                             << QByteArray("[/Lab << \n/WhitePoint [0.9643 1.0000 0.8251] \n"
                                           "/Range [-127 127 -127 127] \n>>] \n");
    }

    // White point and primaries (sRGB's here) make calibrated spaces; Lab defaults to D50.
    void calibratedColorSpaces()
    {
        QFETCH(int, samples);
        QFETCH(int, photometric);
        QFETCH(bool, primaries);
        QFETCH(QByteArray, colorSpace);
        TiffPage p = page(16, 16, 8, uint16_t(samples), uint16_t(photometric), 72);
        p.extraTags = [&](TIFF *tif) {
            float white[2] = {0.3127f, 0.3290f};
            float rgb[6] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f};
            // Skipping the white point for Lab is what makes the default values appear.
            if (photometric != PHOTOMETRIC_CIELAB)
                TIFFSetField(tif, TIFFTAG_WHITEPOINT, white);
            if (primaries)
                TIFFSetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, rgb);
        };
        QByteArray image = object(convert({p}), 7);
        QVERIFY2(image.contains("/ColorSpace " + colorSpace + "/Filter /DCTDecode"),
                 image.left(400).constData());
        QCOMPARE(runTool("qpdf", {"--check", path("out.pdf")}).exitCode, 0);
    }

    // One shared table, whether for gray or RGB, gives a single function at object 8 with the
    // image at 9. Three differing tables give objects 8, 9 and 10 plus /Identity, which moves the
    // image to 11.
    void transferFunctions_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<bool>("distinct");
        QTest::addColumn<QByteArray>("transfer");
        QTest::addColumn<int>("image");
        QTest::newRow("gray") << 1 << false << QByteArray("/TR 8 0 R ") << 9;
        QTest::newRow("rgb, one table") << 3 << false << QByteArray("/TR 8 0 R ") << 9;
        QTest::newRow("rgb, three tables")
            << 3 << true << QByteArray("/TR [ 8 0 R 9 0 R 10 0 R /Identity ] ") << 11;
    }

    void transferFunctions()
    {
        QFETCH(int, samples);
        QFETCH(bool, distinct);
        QFETCH(QByteArray, transfer);
        QFETCH(int, image);
        // Photometric 1 is min-is-black for one sample and 2 is RGB for three.
        TiffPage p = page(16, 16, 8, uint16_t(samples), samples == 1 ? 1 : 2, 72);
        // All three tables are passed even for gray, since the tag call takes three pointers into
        // this one buffer.
        std::vector<uint16_t> tables(3 * 256);
        for (int i = 0; i < 256; i++)
            for (int t = 0; t < 3; t++)
                tables[t * 256 + i] = uint16_t(i * 257 + (distinct ? t : 0));
        p.extraTags = [&](TIFF *tif) {
            TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, tables.data(), tables.data() + 256,
                         tables.data() + 512);
        };
        QByteArray pdf = convert({p});
        // Transfer functions raise the header to 1.2, and the page draws through graphics state
        // GS1 at object 7.
        QVERIFY(pdf.startsWith("%PDF-1.2 \n"));
        QVERIFY(object(pdf, 4).contains("/ExtGState <</GS1 7 0 R >> \n"));
        QVERIFY(object(pdf, 5).contains("stream\nq /GS1 gs 16.0000 "));
        QCOMPARE(object(pdf, 7), "<< /Type /ExtGState \n" + transfer + " >> \n");
        QByteArray table = object(pdf, 8);
        // Length 512 is 256 samples of 2 bytes each.
        QVERIFY(table.startsWith("<< \n/FunctionType 0 \n/Domain [0.0 1.0] \n/Range [0.0 1.0] \n"
                                 "/Size [256] \n/BitsPerSample 16 \n/Length 512 \n >>\nstream\n"));
        // Samples are big-endian: entry 1 is 257 = 0x0101, entry 255 is 0xffff.
        int data = table.indexOf("stream\n") + 7;
        QCOMPARE(table.mid(data, 4), QByteArray("\x00\x00\x01\x01", 4));
        // Entry 255 begins at byte 255 × 2 = 510 of the data.
        QCOMPARE(table.mid(data + 510, 2), QByteArray("\xff\xff"));
        QVERIFY(object(pdf, image).contains("/Subtype /Image"));
        // The image's length object follows the image, so the count is image + 1.
        verifyXref(pdf, image + 1);
        QCOMPARE(runTool("qpdf", {"--check", path("out.pdf")}).exitCode, 0);
    }

    // %1 is replaced by the input path. The LogL message is matched as a substring without the
    // prefix and newline the other rows carry.
    void refusals_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("photometric");
        QTest::addColumn<QString>("message");
        QTest::newRow("16 bits") << 16 << 1 << int(PHOTOMETRIC_MINISBLACK)
                                 << "tiff2pdf: No support for %1 with 16 bits per sample\n";
        QTest::newRow("gray with alpha")
            << 8 << 2 << int(PHOTOMETRIC_MINISBLACK)
            << "tiff2pdf: No support for %1 with 2 samples per pixel\n";
        QTest::newRow("LogL") << 8 << 1 << int(PHOTOMETRIC_LOGL)
                              << "No support for %1 with photometric interpretation LogL/LogLuv";
    }

    // A refused page stops the write; what was written stays and the result is 1.
    void refusals()
    {
        QFETCH(int, bits);
        QFETCH(int, samples);
        QFETCH(int, photometric);
        QFETCH(QString, message);
        // The page is built at 8 bits and then given the row's bit depth, so its data is replaced
        // below.
        TiffPage p = page(8, 8, 8, uint16_t(samples), uint16_t(photometric), 72);
        p.bits = uint16_t(bits);
        // 8 × 8 pixels × 2 bytes × samples covers the largest case, 16-bit samples; the data is
        // stored uncompressed.
        p.data.assign(8 * 8 * 2 * samples, 0x55);
        p.compression = COMPRESSION_NONE;
        QVERIFY(writeTiff(path("in.tif"), {p}));
        StderrCapture capture;
        QCOMPARE(convert2pdf(path("in.tif"), path("out.pdf")), 1);
        QByteArray err = capture.text();
        QVERIFY2(err.contains(message.arg(path("in.tif")).toLocal8Bit()), err.constData());
        QVERIFY(err.endsWith("tiff2pdf: An error occurred creating output PDF file\n"));
        QByteArray pdf = readAll(path("out.pdf"));
        // The partial output keeps its header but never gets the %%EOF trailer.
        QVERIFY(pdf.startsWith("%PDF-1.1 "));
        QVERIFY(!pdf.contains("%%EOF"));
    }

    // A missing or non-TIFF input must leave an existing output untouched and must not create a
    // new one.
    void unreadableInputLeavesOutputAlone()
    {
        QFile existing(path("kept.pdf"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("kept");
        existing.close();
        QFile notTiff(path("page.png"));
        QVERIFY(notTiff.open(QIODevice::WriteOnly));
        notTiff.write("\x89PNG\r\n\x1a\n not a tiff");
        notTiff.close();
        // libtiff's messages come through the conversion's own handlers, never the
        // process-wide ones.
        static int globalCalls = 0;
        auto count = [](const char *, const char *, va_list) { globalCalls++; };
        TIFFErrorHandler oldError = TIFFSetErrorHandler(count);
        TIFFErrorHandler oldWarning = TIFFSetWarningHandler(count);
        StderrCapture capture;
        QCOMPARE(convert2pdf(path("missing.tif"), path("kept.pdf")), 1);
        QCOMPARE(convert2pdf(path("page.png"), path("kept.pdf")), 1);
        QCOMPARE(convert2pdf(path("missing.tif"), path("new.pdf")), 1);
        QByteArray err = capture.text();
        // Handlers are restored before any check, so a failing comparison cannot leave the
        // counting handlers installed for later tests.
        TIFFSetErrorHandler(oldError);
        TIFFSetWarningHandler(oldWarning);
        QCOMPARE(globalCalls, 0);
        QVERIFY2(err.contains(path("page.png").toLocal8Bit() + ": Not a TIFF"), err.constData());
        QVERIFY(err.contains("missing.tif"));
        QCOMPARE(readAll(path("kept.pdf")), QByteArray("kept"));
        QVERIFY(!QFile::exists(path("new.pdf")));
    }

    // A strip that cannot be decoded fails the conversion, whichever strip it is and whether
    // or not the strips after it decode.
    void damagedStrip_data()
    {
        QTest::addColumn<int>("strip");
        QTest::newRow("first") << 0;
        QTest::newRow("middle") << 5;
        QTest::newRow("last") << 11;
    }
    // 48 rows in 4-row strips make 12 strips, so rows 0, 5 and 11 hit the first, a middle and the
    // last strip.
    void damagedStrip()
    {
        QFETCH(int, strip);
        TiffPage p = page(64, 48, 8, 3, PHOTOMETRIC_RGB, 72);
        p.rowsPerStrip = 4;
        QVERIFY(writeTiff(path("in.tif"), {p}));
        TIFF *tif = TIFFOpen(path("in.tif").toLocal8Bit().constData(), "r");
        QVERIFY(tif);
        // Offset and byte count are read back from the written file, and that span is overwritten
        // in place with 0xff bytes, so the file size does not change.
        const uint64_t offset = TIFFGetStrileOffset(tif, uint32_t(strip));
        const uint64_t count = TIFFGetStrileByteCount(tif, uint32_t(strip));
        TIFFClose(tif);
        QFile file(path("in.tif"));
        QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(qint64(offset)));
        file.write(QByteArray(int(count), '\xff'));
        file.close();
        StderrCapture capture;
        QCOMPARE(convert2pdf(path("in.tif"), path("out.pdf")), 1);
        // The message must name the index of the damaged strip.
        QVERIFY2(capture.text().contains("Error on decoding strip " + QByteArray::number(strip)),
                 capture.text().constData());
    }

    void unwritableOutput()
    {
        QVERIFY(writeTiff(path("in.tif"), {page(8, 8, 8, 1, 1, 72)}));
        StderrCapture capture;
        // The output's parent directory does not exist, so opening the output for writing fails.
        QCOMPARE(convert2pdf(path("in.tif"), path("no/such/dir/out.pdf")), 1);
        QVERIFY(capture.text().contains("tiff2pdf: Can't open output file " +
                                        path("no/such/dir/out.pdf").toLocal8Bit() +
                                        " for writing\n"));
    }

    // Large RGB pages written strip by strip from one constant strip.
    void memoryLimit_data()
    {
        QTest::addColumn<uint32_t>("width");
        QTest::addColumn<uint32_t>("length");
        QTest::addColumn<float>("dpi");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("expected");
        // 9920 × 14032 × 3 = 417592320 bytes exceeds the default limit of 268435456 (2^28), so
        // conversion returns 1. A3 at 600 dpi needs 7016 × 9921 × 3 = 208817208 bytes, which fits,
        // and measures 7016 / 600 × 72 = 841.92 by 1190.52 points.
        QTest::newRow("1200 dpi A4") << 9920u << 14032u << 1200.0f << 1
                                     << QByteArray("tiff2pdf: Allocation of 417592320 bytes is "
                                                   "forbidden. Limit is 268435456. Use -m option "
                                                   "to change limit\n");
        QTest::newRow("600 dpi A3") << 7016u << 9921u << 600.0f << 0
                                    << QByteArray("/MediaBox [0.0000 0.0000 841.9200 1190.5200]");
    }

    void memoryLimit()
    {
        QFETCH(uint32_t, width);
        QFETCH(uint32_t, length);
        QFETCH(float, dpi);
        QFETCH(int, result);
        QFETCH(QByteArray, expected);
        TIFF *tif = TIFFOpen(path("big.tif").toLocal8Bit().constData(), "w");
        QVERIFY(tif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, dpi);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, dpi);
        // One 16-row buffer of constant bytes is reused for every strip, so the test never holds a
        // whole page in memory.
        std::vector<uint8_t> strip(size_t(width) * 3 * 16, 0xc0);
        for (uint32_t y = 0; y < length; y += 16)
            TIFFWriteEncodedStrip(tif, y / 16, strip.data(),
                                  tmsize_t(size_t(width) * 3 * std::min(16u, length - y)));
        TIFFClose(tif);
        StderrCapture capture;
        QCOMPARE(convert2pdf(path("big.tif"), path("big.pdf")), result);
        QByteArray err = capture.text();
        if (result) {
            QVERIFY2(err.contains(expected), err.constData());
        } else {
            QVERIFY(object(readAll(path("big.pdf")), 4).contains(expected));
            QCOMPARE(runTool("qpdf", {"--check", path("big.pdf")}).exitCode, 0);
        }
        // The large files are removed to free space for the next row.
        QFile::remove(path("big.tif"));
        QFile::remove(path("big.pdf"));
    }

    void paperSizes_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("found");
        QTest::addColumn<float>("width");
        QTest::addColumn<float>("length");
        QTest::newRow("a4") << QByteArray("a4") << 1 << 595.0f << 842.0f;
        QTest::newRow("Letter") << QByteArray("Letter") << 1 << 612.0f << 792.0f;
        QTest::newRow("tabloid") << QByteArray("tabloid") << 1 << 792.0f << 1224.0f;
        QTest::newRow("2a") << QByteArray("2a") << 1 << 3370.0f << 4768.0f;
        QTest::newRow("jisb5") << QByteArray("jisb5") << 1 << 516.0f << 729.0f;
        QTest::newRow("quarto") << QByteArray("QUARTO") << 1 << 609.0f << 780.0f;
        QTest::newRow("unknown") << QByteArray("a11") << 0 << 0.0f << 0.0f;
    }

    // A known name returns 1 and sets the size in points. An unknown name returns 0 and leaves
    // both values 0.
    void paperSizes()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, found);
        QFETCH(float, width);
        QFETCH(float, length);
        float w = 0.0f, l = 0.0f;
        QCOMPARE(tiff2pdf_match_paper_size(&w, &l, name.data()), found);
        QCOMPARE(w, width);
        QCOMPARE(l, length);
        // The name buffer is passed writable and must come back upper-cased, so "a4" ends as "A4";
        // "QUARTO" shows that matching ignores case.
        QCOMPARE(name, name.toUpper());
    }
};

// Generates main with a core application only, since the tests need no GUI.
QTEST_GUILESS_MAIN(PdfStructureTest)
#include "tst_pdfstructure.moc"
