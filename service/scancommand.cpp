#include "websocketoperation.h"

#include "base64message.h"
#include "driverwatchdog.h"
#include "sanescan.h"
#include "serviceconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace
{
// Watches a scan for a stalled driver while it is alive.
class WatchedScan
{
public:
    explicit WatchedScan(DriverWatchdog *watchdog) : watchdog(watchdog)
    {
        if (watchdog)
            watchdog->Watch();
    }
    ~WatchedScan() { End(); }
    void End()
    {
        if (watchdog)
            watchdog->Unwatch();
        watchdog = nullptr;
    }

private:
    DriverWatchdog *watchdog;
};
} // namespace

void WebSocketOperation::ScanImage(const QString &deviceName)
{
    const std::shared_ptr<JobControl> control = std::atomic_load(&commandControl);
    try {
        RunScanJob(deviceName, control);
    } catch (...) {
        control->EndScanning();
        scanner->CloseDevice();
        scanner->numberClaimed = nullptr;
        scanner->rowTap = RowTap();
        // The document being built is abandoned once no page is on its way to it.
        if (const std::shared_ptr<ScanJob> job = CurrentJob()) {
            WaitForPageNotifications();
            job->DropDocument();
        }
        SendMsg(RetMsg::failure(ReplyCode::ScanFailed));
    }
}

// CSCAN: checks the output folder, builds the job from the configuration and the client's
// settings, scans, then ends the job once every page has been handed over.
void WebSocketOperation::RunScanJob(const QString &deviceName,
                                    const std::shared_ptr<JobControl> &control)
{
    if (deviceName.isEmpty()) {
        SendMsg(RetMsg::failure(ReplyCode::NoScannerSelected));
        return;
    }
    // The output folder is created rooted at "/" even for a relative text; the pages must go
    // to that same folder, not to one relative to the service's working directory.
    if (QDir::isRelativePath(config->ImgPath))
        config->ImgPath.prepend('/');
    if (!IsSafeOutput(config->ImgPath, config->Prefix) || !CreateMultiDir(config->ImgPath)) {
        SendMsg(RetMsg::failure(ReplyCode::PathNotCreated));
        return;
    }
    scannerOption.SetCurrentOptionNames(deviceName);
    const QHash<QString, QString> optionSettings = scannerOption.OptionsOf(customScan);

    SaveScanConfig();
    ClearDirectory(imageDir);
    ClearDirectory(tempImageDir);
    // The request to delete is one-shot: it is used by this job whether or not it scans.
    const bool deleteOutputs = deleteFilesBeforeScan;
    deleteFilesBeforeScan = false;
    const auto claim = [this](int number) { ClaimNumber(number); };
    const auto job = std::make_shared<ScanJob>(ScanJob::Setup{deviceName, config->ImgPath,
                                                              config->Prefix, config->ImageFormat,
                                                              imageDir, log, pageReplies, claim},
                                               numbering, control);
    // Page files carry their numbers; the pages of documents are numbered in the service's
    // folder only, and their numbers are not the documents'.
    scanner->numberClaimed =
        job->Kind() == OutputKind::PageFiles ? std::function<void(int)>(claim) : nullptr;
    std::atomic_store(&scanJob, job);
    // Every number up to the highest is taken: nothing may be written under a wrapped one.
    if (numbering.Exhausted()) {
        SendMsg(RetMsg::status(SaneStatus::AccessDenied));
        return;
    }

    // From the open to the close, a driver that stops answering ends the job.
    WatchedScan watched(watchdog.get());
    lastStatus = scanner->OpenDevice(deviceName);
    if (lastStatus != SaneStatus::Good) {
        SendMsg(RetMsg::status(lastStatus));
        return;
    }
    const OrganizedOptions organized = scannerOption.Organize(deviceName, optionSettings);
    SetScanOptionsFromClient(organized.settings);
    // A job cancelled while the scanner was being set up does not scan (nor delete) at all.
    if (!job->ClientGone() && control->BeginScanning()) {
        // Only a scanner that could be opened may cost the client's earlier files.
        if (deleteOutputs)
            RemoveScanOutputs(config->ImgPath);
        // The pages of a multi-page TIFF start their share of it while they are scanned. Not
        // those of a PDF: its pages' JPEG step already holds a whole page, and strips prepared
        // beside it raised the service's peak memory by about 45 MiB (131 instead of 89 MiB).
        if (job->Kind() == OutputKind::OneTiff) {
            scanner->rowTap.begun = [job](int depth) { job->PageBegun(depth); };
            scanner->rowTap.row = [job](const uint8_t *row, size_t bytes) {
                job->PageRow(row, bytes);
            };
            scanner->rowTap.ended = [job](bool complete) { job->PageEnded(complete); };
        }
        lastStatus = scanner->Scan(job->PagePrefix(), job->PageFormat(), numbering.next,
                                   numbering.width, organized.flatbed, false);
    }
    control->EndScanning();
    scanner->CloseDevice();
    watched.End();
    // The page replies and numbering of this job are complete before anything is decided.
    WaitForPageNotifications();
    scanner->numberClaimed = nullptr;
    scanner->rowTap = RowTap();
    ReleaseClaimedNumbers();
    // A cancelled job ends as cancelled, also when the scanner stopped only after a page.
    FinishScanJob(*job, control->Cancelled() ? SaneStatus::Cancelled : lastStatus);
}

// The end-of-job step: a failure status, or the job's document and its end-of-job reply.
void WebSocketOperation::FinishScanJob(ScanJob &job, int status)
{
    // A job whose client has gone answers nobody, not even with its failure, and makes no
    // document.
    if (job.ClientGone()) {
        job.DropDocument();
        return;
    }
    if (status != SaneStatus::Good) {
        SendMsg(FailureReply(job, status));
        return;
    }
    switch (job.MakeDocument()) {
    case ScanJob::DocumentStep::Failed:
        SendMsg(RetMsg::failure(ReplyCode::ScanFailed));
        return;
    case ScanJob::DocumentStep::Written:
        writtenFiles->Add(job.DocumentPath());
        StoreRunningNumber();
        break;
    case ScanJob::DocumentStep::None:
        break;
    }
    EndProcessScan();
}

// A failed job keeps what it scanned: the one-document kinds still make their document of the
// complete pages, and the failure reply names it.
RetMsg WebSocketOperation::FailureReply(ScanJob &job, int status)
{
    if (job.MakeDocument() != ScanJob::DocumentStep::Written)
        return RetMsg::status(status);
    writtenFiles->Add(job.DocumentPath());
    StoreRunningNumber();
    return RetMsg::status(status, job.DocumentPath());
}

void WebSocketOperation::EndProcessScan()
{
    if (const std::shared_ptr<ScanJob> job = CurrentJob())
        SendMsg(job->EndReply());
}

// Page notifications are queued to the main thread; a blocking call queued behind them
// returns once every one of them has been handled.
void WebSocketOperation::WaitForPageNotifications()
{
    if (QThread::currentThread() == thread())
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    else
        QMetaObject::invokeMethod(
            this, [] {}, Qt::BlockingQueuedConnection);
}

// Main thread: a page queued by OnPageWritten.
void WebSocketOperation::OnScanOneImageDone(const QString &imgPath)
{
    if (const std::shared_ptr<ScanJob> job = CurrentJob())
        TakePage(*job, imgPath);
}

// Command thread, the moment the frontend has written a page, before it reads the next. A page
// finished after the client's cancel reached the scanner may be cut short, so it goes at once,
// and the batch ends here. Any other page is taken right here, so its reply goes straight to
// the server thread while the thread is still awake; a page that needs slow work (a PDF of its
// own, a reply carrying the image) is queued to the main thread instead, which does that work
// while the next page is scanned.
void WebSocketOperation::OnPageWritten(const QString &imgPath)
{
    const std::shared_ptr<ScanJob> job = CurrentJob();
    if (!job)
        return;
    if (!job->AdmitPage(imgPath)) {
        QFile::remove(imgPath);
        scanner->CancelScan(true);
        return;
    }
    if (job->Kind() == OutputKind::PdfPerPage || showBase64) {
        QMetaObject::invokeMethod(
            this, [this, imgPath] { OnScanOneImageDone(imgPath); }, Qt::QueuedConnection);
        return;
    }
    TakePage(*job, imgPath);
}

// The page hand-off: on the command thread, or on the main thread for the pages queued there
// (never both in one job).
void WebSocketOperation::TakePage(ScanJob &job, const QString &imgPath)
{
    const ScanJob::PageResult page = job.TakePage(imgPath);
    // Nobody to answer, the client cancelled, or the numbers ran out: the batch is to end. (A
    // cancel that reached the scanner just before its batch began is caught here, after that
    // page.)
    if (job.ClientGone() || job.Cancelled() || numbering.Exhausted())
        scanner->CancelScan(true);
    if (!page.path.isEmpty())
        writtenFiles->Add(page.path);
    if (page.failed)
        SendJobReply(job, RetMsg::failure(ReplyCode::ScanFailed));
    // The reply goes out first: storing the number waits for the disk.
    if (page.reply)
        SendPageReply(job, page.path);
    if (page.numberUsed)
        StoreRunningNumber();
}

void WebSocketOperation::SendPageReply(const ScanJob &job, const QString &path)
{
    if (!showBase64) {
        SendJobReply(job, RetMsg::page(path));
        return;
    }
    QByteArray message;
    bool tooLarge = false;
    const ReplyCode code = Base64Reply(path, message, tooLarge, [&](int fd, qint64 size) {
        return Base64Message::PageReply(fd, size, path, message);
    });
    if (tooLarge)
        SendJobReply(job, RetMsg::page(path)); // the plain reply; the log says why
    else if (code != ReplyCode::Base64Done)
        SendJobReply(job, RetMsg::page(path, QString()));
    else
        SendJobReply(job, std::move(message));
}

void WebSocketOperation::SetScanOptionsFromClient(const QVector<QPair<QString, QString>> &settings)
{
    for (const auto &setting : settings)
        scanner->SetOption(setting.first, setting.second);
}
