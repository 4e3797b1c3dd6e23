#include "scanjob.h"

#include "conversion.h"
#include "documentstream.h"
#include "newfile.h"
#include "preparedstrips.h"
#include "serverlog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A folder of the job's own (mode 0700, made under a fresh name) beside the final names: the
// converters open their outputs by name, and in this folder no link or FIFO can be waiting
// for them. Whatever is left in it goes with it.
class PrivateFolder
{
public:
    explicit PrivateFolder(const QString &parent)
    {
        QByteArray pattern = QFile::encodeName(parent + "/.korvex-XXXXXX");
        if (mkdtemp(pattern.data()))
            path = QFile::decodeName(pattern);
    }
    ~PrivateFolder()
    {
        if (path.isEmpty())
            return;
        const QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden |
                                                       QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names)
            unlink(QFile::encodeName(path + "/" + name).constData());
        rmdir(QFile::encodeName(path).constData());
    }
    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;

    bool IsValid() const { return !path.isEmpty(); }
    QString File(const QString &name) const { return path + "/" + name; }

private:
    QString path;
};

bool nameIsFree(const QString &path)
{
    struct stat info {
    };
    return lstat(QFile::encodeName(path).constData(), &info) != 0 && errno == ENOENT;
}

bool renameNoReplace(const QString &from, const QString &to)
{
    return RenameNoReplace(QFile::encodeName(from).constData(), QFile::encodeName(to).constData());
}

// A PDF's merged pages, made in a private folder of the service folder, are kept there under
// the local date and time (17 digits) for the job's life.
void keepIntermediate(const QString &intermediate, const QString &serviceFolder)
{
    const QString stamp = QDateTime::currentDateTime().toString("yyyyMMddHHmmsszzz");
    renameNoReplace(intermediate, serviceFolder + "/" + stamp + ".tiff");
}

// Merges pages into one LZW TIFF, kept in the service folder, and turns it into a PDF at
// pdfPath.
bool makePdf(const QList<QString> &pages, const QString &serviceFolder, const QString &pdfPath)
{
    PrivateFolder aside(serviceFolder);
    if (!aside.IsValid())
        return false;
    const QString intermediate = aside.File("pages.tiff");
    if (combine2multiff(pages, intermediate, "lzw") != 0 || convert2pdf(intermediate, pdfPath) != 0)
        return false;
    keepIntermediate(intermediate, serviceFolder);
    return true;
}
} // namespace

// The document of a one-document job while its pages arrive: written in a private folder
// beside the output names (and a PDF's merged pages in one of the service folder), so nothing
// can be waiting under the names it writes; it takes a free output name once complete.
struct ScanJob::DocumentBuild {
    DocumentBuild(const QString &outputFolder, const QString &serviceFolder, bool pdf)
        : aside(outputFolder), pdfAside(pdf ? new PrivateFolder(serviceFolder) : nullptr)
    {
    }
    bool IsValid() const { return aside.IsValid() && (!pdfAside || pdfAside->IsValid()); }
    QString Intermediate() const { return pdfAside ? pdfAside->File("pages.tiff") : QString(); }

    PrivateFolder aside;
    std::unique_ptr<PrivateFolder> pdfAside;
    // Declared last: an unfinished document is abandoned before its folders are removed.
    DocumentStream stream;
};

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
    if (stage == Stage::Scanning) {
        scannerStopped = true;
        stopScanner();
    }
    return true;
}

bool JobControl::AdmitPage(const QString &pagePath)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!scannerStopped)
        return true;
    droppedPages.append(pagePath);
    return false;
}

bool JobControl::Dropped(const QString &pagePath)
{
    std::lock_guard<std::mutex> lock(mutex);
    return droppedPages.contains(pagePath);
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

void RunningNumber::Follow(qint64 used)
{
    if (used >= next)
        next = int(qMin<qint64>(used + 1, INT_MAX));
}

ScanJob::ScanJob(Setup setup, RunningNumber &number, std::shared_ptr<JobControl> control)
    : setup(std::move(setup)), kind(KindOf(this->setup.imageFormat)), number(number),
      control(std::move(control))
{
    // On one core the work would only be done twice: the merge compresses its strips alone.
    if ((kind == OutputKind::OnePdf || kind == OutputKind::OneTiff) &&
        std::thread::hardware_concurrency() > 1)
        preparer = std::make_unique<StripPreparer>();
}

void ScanJob::PageBegun(int depth)
{
    if (preparer)
        preparer->pageBegun(depth);
}

void ScanJob::PageRow(const uint8_t *row, size_t bytes)
{
    if (preparer)
        preparer->row(row, bytes);
}

void ScanJob::PageEnded(bool complete)
{
    if (preparer)
        preparer->pageEnded(complete);
}

ScanJob::~ScanJob() = default;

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

QString ScanJob::FreeScanFile(const QString &suffix)
{
    for (; !number.Exhausted(); ++number.next) {
        const QString path = ScanFile(suffix);
        if (nameIsFree(path))
            return path;
        Log(QString("number %1 skipped: %2 is taken").arg(number.next).arg(path));
    }
    return QString();
}

qint64 ScanJob::PageNumber(const QString &pagePath) const
{
    const QString prefix = PagePrefix();
    const QString suffix = "." + PageFormat();
    if (!pagePath.startsWith(prefix) || !pagePath.endsWith(suffix))
        return -1;
    bool ok = false;
    const qint64 used = pagePath.mid(prefix.size(), pagePath.size() - prefix.size() - suffix.size())
                            .toLongLong(&ok);
    return ok && used >= 0 ? used : -1;
}

QString ScanJob::WriteAside(const QString &suffix, const std::function<bool(const QString &)> &make)
{
    PrivateFolder aside(setup.outputFolder);
    if (!aside.IsValid())
        return QString();
    const QString made = aside.File("document." + suffix);
    if (!make(made))
        return QString();
    return NameFree(made, suffix);
}

QString ScanJob::NameFree(const QString &made, const QString &suffix)
{
    // The free name found may be taken before the rename: then the next one is tried.
    for (QString path = FreeScanFile(suffix); !path.isEmpty(); path = FreeScanFile(suffix)) {
        if (setup.numberClaimed)
            setup.numberClaimed(number.next);
        if (renameNoReplace(made, path)) {
            number.Follow(number.next);
            return path;
        }
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

void ScanJob::Log(const QString &text) const
{
    if (setup.log)
        setup.log->Write("INFO", text);
}

ScanJob::PageResult ScanJob::TakePage(const QString &pagePath)
{
    PageResult result;
    // Removed when it was announced: no reply, and its number is free again.
    if (control->Dropped(pagePath))
        return result;
    const bool pageFile = kind == OutputKind::PageFiles;
    if (pageFile) {
        // A page file in the output folder keeps its number, also when nobody is there to
        // answer; the frontend may have skipped taken numbers, so the name tells which.
        const qint64 used = PageNumber(pagePath);
        number.Follow(used >= 0 ? used : qint64(number.next));
        result.numberUsed = true;
        result.path = pagePath;
    }
    if (ClientGone())
        return result;
    pages.append(pagePath);
    if (kind == OutputKind::OnePdf || kind == OutputKind::OneTiff) {
        if (pages.size() == 1 && !documentEnded)
            BeginDocument();
        // Taken whether or not a document is built, so the next page gets its own strips.
        std::shared_ptr<PreparedStrips> prepared = preparer ? preparer->takePage() : nullptr;
        if (document) {
            try {
                document->stream.addPage(pagePath, std::move(prepared));
            } catch (const std::exception &) {
                // A document without this page would be wrong: none is made.
                document.reset();
            }
        }
        // The page waits for the document, which takes the number; it may be shown meanwhile.
        if (setup.pageReplies) {
            result.path = pagePath;
            result.reply = true;
        }
        return result;
    }
    if (kind == OutputKind::PdfPerPage) {
        result.path = SaveSinglePagePdf(pagePath);
        result.failed = result.path.isEmpty();
        result.numberUsed = !result.failed;
    }
    result.reply = !result.path.isEmpty();
    return result;
}

ScanJob::DocumentStep ScanJob::MakeDocument()
{
    if (pages.isEmpty() || (kind != OutputKind::OnePdf && kind != OutputKind::OneTiff))
        return DocumentStep::None;
    if (!(kind == OutputKind::OnePdf ? SaveMultiPagePdf() : SaveMultiPageTiff()))
        return DocumentStep::Failed;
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
    return WriteAside("pdf", [&](const QString &pdfPath) {
        return makePdf({pagePath}, setup.serviceFolder, pdfPath);
    });
}

bool ScanJob::SaveMultiPagePdf()
{
    return FinishDocument();
}

bool ScanJob::SaveMultiPageTiff()
{
    return FinishDocument();
}

void ScanJob::DropDocument()
{
    documentEnded = true;
    document.reset();
}

void ScanJob::BeginDocument()
{
    const bool pdf = kind == OutputKind::OnePdf;
    try {
        auto build = std::make_unique<DocumentBuild>(setup.outputFolder, setup.serviceFolder, pdf);
        if (!build->IsValid())
            return;
        const QString made = build->aside.File(pdf ? "document.pdf" : "document.tiff");
        if (build->stream.begin(made, pdf ? DocumentStream::Kind::Pdf : DocumentStream::Kind::Tiff,
                                build->Intermediate()))
            document = std::move(build);
    } catch (const std::exception &) {
        // No document is built; the job's document step fails.
    }
}

bool ScanJob::FinishDocument()
{
    documentEnded = true;
    const std::unique_ptr<DocumentBuild> build = std::move(document);
    if (!build || build->stream.finish() != 0)
        return false;
    const bool pdf = kind == OutputKind::OnePdf;
    if (pdf)
        keepIntermediate(build->Intermediate(), setup.serviceFolder);
    documentPath = NameFree(build->stream.path(), pdf ? "pdf" : "tiff");
    return !documentPath.isEmpty();
}
