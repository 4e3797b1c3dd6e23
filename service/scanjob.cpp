#include "scanjob.h"

#include "conversion.h"

#include <QDateTime>
#include <QFile>

namespace
{
// Name of an intermediate TIFF in the service folder: local date and time, 17 digits.
QString intermediateTiff(const QString &folder)
{
    return folder + "/" + QDateTime::currentDateTime().toString("yyyyMMddHHmmsszzz") + ".tiff";
}

// Merges pages into one LZW TIFF and turns it into a PDF; a failed output is removed.
bool makePdf(const QList<QString> &pages, const QString &folder, const QString &pdfPath)
{
    const QString intermediate = intermediateTiff(folder);
    const bool made =
        combine2multiff(pages, intermediate, "lzw") == 0 && convert2pdf(intermediate, pdfPath) == 0;
    if (!made)
        QFile::remove(pdfPath);
    return made;
}
} // namespace

void JobControl::MakeCancellable()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (stage == Stage::NotCancellable)
        stage = Stage::Preparing;
}

bool JobControl::RequestCancel(const std::function<void()> &stopScanner)
{
    std::lock_guard<std::mutex> lock(mutex);
    if ((stage != Stage::Preparing && stage != Stage::Scanning) || cancelled.load())
        return false;
    cancelled.store(true);
    if (stage == Stage::Scanning)
        stopScanner();
    return true;
}

bool JobControl::BeginScanning()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (cancelled.load())
        return false;
    stage = Stage::Scanning;
    return true;
}

void JobControl::EndScanning()
{
    std::lock_guard<std::mutex> lock(mutex);
    stage = Stage::Ended;
}

QString RunningNumber::Text() const
{
    return QString::number(next).rightJustified(width, '0');
}

ScanJob::ScanJob(Setup setup, RunningNumber &number, std::shared_ptr<JobControl> control)
    : setup(std::move(setup)), kind(KindOf(this->setup.imageFormat)), number(number),
      control(std::move(control))
{
}

OutputKind ScanJob::KindOf(const QString &imageFormat)
{
    if (imageFormat == QLatin1String("pdf"))
        return OutputKind::PdfPerPage;
    if (imageFormat == QLatin1String("mulpdf"))
        return OutputKind::OnePdf;
    if (imageFormat == QLatin1String("multiff"))
        return OutputKind::OneTiff;
    return OutputKind::PageFiles;
}

QString ScanJob::PageFormat() const
{
    return kind == OutputKind::PageFiles ? setup.imageFormat : QStringLiteral("tiff");
}

QString ScanJob::PagePrefix() const
{
    // The document kinds scan their pages aside; only plain pages go to the output folder.
    const QString &folder =
        kind == OutputKind::PageFiles ? setup.outputFolder : setup.serviceFolder;
    return folder + "/" + setup.prefix;
}

QString ScanJob::ScanFile(const QString &suffix) const
{
    return setup.outputFolder + "/" + setup.prefix + number.Text() + "." + suffix;
}

ScanJob::PageResult ScanJob::TakePage(const QString &pagePath)
{
    PageResult result;
    if (ClientGone()) {
        // Nobody to answer; a page file in the output folder still keeps its number.
        if (kind == OutputKind::PageFiles) {
            ++number.next;
            result.numberUsed = true;
        }
        return result;
    }
    pages.append(pagePath);
    if (kind == OutputKind::OnePdf || kind == OutputKind::OneTiff) {
        // The page waits for the document, which takes the number; it may be shown meanwhile.
        if (setup.pageReplies) {
            result.path = pagePath;
            result.reply = true;
        }
        return result;
    }
    result.path = pagePath;
    if (kind == OutputKind::PdfPerPage) {
        result.path = SaveSinglePagePdf(pagePath);
        if (result.path.isEmpty()) {
            result.failed = true;
            return result;
        }
    }
    ++number.next;
    result.numberUsed = true;
    result.reply = true;
    return result;
}

ScanJob::DocumentStep ScanJob::MakeDocument()
{
    if (pages.isEmpty() || (kind != OutputKind::OnePdf && kind != OutputKind::OneTiff))
        return DocumentStep::None;
    if (!(kind == OutputKind::OnePdf ? SaveMultiPagePdf() : SaveMultiPageTiff()))
        return DocumentStep::Failed;
    ++number.next;
    return DocumentStep::Written;
}

RetMsg ScanJob::EndReply() const
{
    if (documentPath.isEmpty())
        return RetMsg::allPages();
    return RetMsg::document(kind == OutputKind::OnePdf ? "pdf" : "tiff", documentPath);
}

QString ScanJob::SaveSinglePagePdf(const QString &pagePath)
{
    const QString pdfPath = ScanFile("pdf");
    return makePdf({pagePath}, setup.serviceFolder, pdfPath) ? pdfPath : QString();
}

bool ScanJob::SaveMultiPagePdf()
{
    documentPath = ScanFile("pdf");
    return makePdf(pages, setup.serviceFolder, documentPath);
}

bool ScanJob::SaveMultiPageTiff()
{
    documentPath = ScanFile("tiff");
    if (combine2multiff(pages, documentPath, "lzw") == 0)
        return true;
    QFile::remove(documentPath);
    return false;
}
