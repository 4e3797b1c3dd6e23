// Allocation failures inside a conversion: operator new of this test refuses large requests
// while armed, as an exhausted heap would. The entry points report the failure with their
// failure result; nothing escapes, and no thread of theirs ends the process.

#include "conversion.h"
#include "pdftools.h"
#include "tifffixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{

std::atomic<size_t> refuseAbove{SIZE_MAX};

void *allocate(size_t size)
{
    if (size > refuseAbove.load())
        throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Refuses every allocation of more than the given size while alive.
struct Refusal {
    explicit Refusal(size_t limit) { refuseAbove = limit; }
    ~Refusal() { refuseAbove = SIZE_MAX; }
};

TiffPage grayPage(uint32_t width, uint32_t length, uint32_t rowsPerStrip)
{
    TiffPage p;
    p.width = width;
    p.length = length;
    p.rowsPerStrip = rowsPerStrip;
    p.resolution = 300.0f;
    p.data = gradient(width, length, 1);
    return p;
}

} // namespace

void *operator new(size_t size)
{
    return allocate(size);
}
void *operator new[](size_t size)
{
    return allocate(size);
}
void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, size_t) noexcept
{
    std::free(p);
}

class ConvertAllocTest : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Strips of a JPEG-bound page are decoded on threads of their own.
    void pdfStripsOnThreads()
    {
        const QString tiff = dir.filePath("strips.tif"), pdf = dir.filePath("strips.pdf");
        QVERIFY(writeTiff(tiff, {grayPage(1024, 2048, 1024)}));
        StderrCapture capture;
        int result = 0;
        {
            Refusal refusal(256 << 10);
            result = convert2pdf(tiff, pdf);
        }
        const QByteArray err = capture.text();
        QCOMPARE(result, 1);
        QVERIFY2(err.contains("An error occurred creating output PDF file"), err.constData());
        // Unrefused, the same page converts.
        QCOMPARE(convert2pdf(tiff, pdf), 0);
        QCOMPARE(runTool("qpdf", {"--check", pdf}).exitCode, 0);
    }

    // Output strips of a merge are filled and compressed on worker threads.
    void mergeStripsOnThreads()
    {
        const QString tiff = dir.filePath("wide.tif"), out = dir.filePath("merged.tif");
        QVERIFY(writeTiff(tiff, {grayPage(40000, 64, 16)}));
        StderrCapture capture;
        int result = 0;
        {
            Refusal refusal(256 << 10);
            result = combine2multiff({tiff}, out, "lzw");
        }
        const QByteArray err = capture.text();
        QCOMPARE(result, 1);
        QVERIFY2(err.contains("tiffcp: Can't allocate memory for the merge"), err.constData());
        QCOMPARE(combine2multiff({tiff}, out, "lzw"), 0);
    }
};

QTEST_GUILESS_MAIN(ConvertAllocTest)
#include "tst_convertalloc.moc"
