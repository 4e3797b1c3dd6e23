#pragma once

#include "retmsg.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class ServerLog;
class StripPreparer;

// The stop state of one admitted command. Owner: the dispatcher makes a fresh one per command
// (server thread), naming the client that sent it and the busy-flag token it runs under; only
// the close handler of that same client sets ClientGone (server thread); the command's work
// and its page hand-off read it (command and main threads). Never cleared.
//
// A scan job's control can also be cancelled by the client. Its stage moves forward only:
// the dispatcher makes a CSCAN's control cancellable (server thread, before the work starts);
// the job begins and ends scanning (command thread); a cancel request (server thread) is
// taken while the job prepares or scans, and at most once. Stage and the scanner stop run
// under one lock, so the device is never closed while a cancel is being passed to it.
class JobControl
{
public:
    JobControl() = default;
    JobControl(quint64 client, quint64 token) : client(client), token(token) {}

    bool ClientGone() const { return clientGone.load(); }
    void SetClientGone() { clientGone.store(true); }
    // The connection id of the client that sent the command (0: none).
    quint64 Client() const { return client; }
    // The busy-flag token the command runs under (0: none).
    quint64 Token() const { return token; }

    // Server thread, before a CSCAN's work starts.
    void MakeCancellable();
    // Server thread: true when this request cancelled the job. stopScanner is called (under
    // the lock) only while the scanner is reading pages.
    bool RequestCancel(const std::function<void()> &stopScanner);
    // Command thread, with the device open and set up: false when the job was cancelled
    // before its scan could start.
    bool BeginScanning();
    // Command thread, once the scan returned and before the device closes: requests from now
    // on are ignored.
    void EndScanning();
    // Any thread: a cancel request was taken.
    bool Cancelled() const { return cancelled.load(); }
    // Command thread, the moment the frontend announces a page: false when the cancel reached
    // the scanner before. Such a page may have been cut short (a backend may end a cancelled
    // page as if it were complete); it is recorded as dropped.
    bool AdmitPage(const QString &pagePath);
    // The page hand-off (command or main thread): the page was not admitted.
    bool Dropped(const QString &pagePath);

private:
    enum class Stage { NotCancellable, Preparing, Scanning, Ended };

    std::atomic<bool> clientGone{false};
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    Stage stage = Stage::NotCancellable; // guarded by mutex
    bool scannerStopped = false;         // guarded by mutex
    QList<QString> droppedPages;         // guarded by mutex
    const quint64 client = 0;
    const quint64 token = 0;
};

// The number of the next output file and its minimum digits, running across jobs. "ScanCount"
// in Config.ini follows it (the service stores it), so a restart never reuses a number.
struct RunningNumber {
    // The highest number a file may carry; a job that would need more fails with status 11.
    static constexpr int max = 2147483646;

    int next = 1;
    int width = 4;

    // next in decimal, left-padded with "0" to width digits (a longer number is kept whole).
    QString Text() const;
    bool Exhausted() const { return next > max; }
    // The number used was taken by a file: next moves past it (never back, never overflowing).
    void Follow(qint64 used);
};

// What a job leaves in the output folder.
enum class OutputKind {
    PageFiles,  // one image file per page, in the format asked for
    PdfPerPage, // one PDF per page
    OnePdf,     // one PDF of all pages
    OneTiff,    // one multi-page TIFF of all pages
};

// One CSCAN from its settings to its end-of-job reply: where pages and documents go, the
// pages written so far and the document made of them. Built on the command thread once the
// job's settings are known; pages are handed over while the frontend scans, on the command
// thread, or on the main thread for the pages that need slow work (never both in one job).
// The document of the one-document kinds is built as its pages are handed over (each page's
// share of the work on a worker, its strips compressed ahead while it is scanned); the end of
// the job only completes it. The command thread completes or drops the document only after
// every page notification has run, so the two threads never use it at once.
class ScanJob
{
public:
    // What the job was asked for, fixed when the job is built.
    struct Setup {
        QString deviceName;
        QString outputFolder;  // ImgPath
        QString prefix;        // beginning of every output name
        QString imageFormat;   // ImageFormat: a page format or a document kind
        QString serviceFolder; // pages of the document kinds and intermediate files
        ServerLog *log = nullptr;
        bool pageReplies = false; // the one-document kinds reply for every page too
        // Told a number before a file carrying it is written (see WebSocketOperation).
        std::function<void(int number)> numberClaimed;
    };

    // What became of one page handed over by the frontend.
    struct PageResult {
        bool reply = false;      // send "SSCANONE" naming path
        bool failed = false;     // the page's PDF could not be made
        bool numberUsed = false; // the running number moved on and is to be stored
        QString path;            // the file left in the output folder for it, if any
    };

    // The end-of-job document step.
    enum class DocumentStep { None, Written, Failed };

    ScanJob(Setup setup, RunningNumber &number, std::shared_ptr<JobControl> control);
    // A document still being built is abandoned and what it wrote removed.
    ~ScanJob();

    static OutputKind KindOf(const QString &imageFormat);

    OutputKind Kind() const { return kind; }
    const QString &DeviceName() const { return setup.deviceName; }
    const QString &OutputFolder() const { return setup.outputFolder; }
    bool ClientGone() const { return control->ClientGone(); }
    bool Cancelled() const { return control->Cancelled(); }
    const QList<QString> &Pages() const { return pages; }
    // Extension of the page files the frontend writes: "tiff" for the three document kinds.
    QString PageFormat() const;
    // Path prefix the frontend numbers the page files after.
    QString PagePrefix() const;
    // Path of the next output document: output folder, prefix, padded number and suffix.
    QString ScanFile(const QString &suffix) const;
    // The same for the first number from the running one whose name is free (taken numbers
    // are skipped with a log line); empty when the numbers are exhausted.
    QString FreeScanFile(const QString &suffix);
    const QString &DocumentPath() const { return documentPath; }

    // Scanning thread, while the frontend writes a page file: the one-document kinds compress
    // the page's strips for the document as its rows come (see StripPreparer), so little of
    // its share is left once it is complete. Does nothing for the other kinds. The service
    // feeds only the pages of multi-page TIFF jobs (see RunScanJob).
    void PageBegun(int depth);
    void PageRow(const uint8_t *row, size_t bytes);
    void PageEnded(bool complete);

    // Command thread, as the frontend announces a page: false for a page to drop (see
    // JobControl::AdmitPage).
    bool AdmitPage(const QString &pagePath) { return control->AdmitPage(pagePath); }
    // The frontend wrote one page file (command thread, or main thread for the pages queued
    // there). A page of the one-document kinds starts its share of the document at once.
    PageResult TakePage(const QString &pagePath);
    // Command thread, after every page was handed over: the document of the one-document kinds
    // from the complete pages (none when no page was written), whether the scan ended well or
    // not. Only what depends on the whole set of pages is left to do here.
    DocumentStep MakeDocument();
    // Command thread, after every page was handed over: the job ends without its document (the
    // client has gone, or the job failed unexpectedly); what was built of it is removed, and
    // pages handed over later no longer start one.
    void DropDocument();
    // The reply that ends a job that went well.
    RetMsg EndReply() const;

    // The PDF of one page, or empty text when it could not be made.
    QString SaveSinglePagePdf(const QString &pagePath);
    // The job's document of all pages, completed and given the first free output name; false
    // (and no document left) when it failed.
    bool SaveMultiPagePdf();
    bool SaveMultiPageTiff();

private:
    struct DocumentBuild;

    // The number a page file of this job carries, from its name; -1 when it has none.
    qint64 PageNumber(const QString &pagePath) const;
    // Lets make write a new file by name in a private folder beside the output, then gives it
    // the first free output name without replacing anything; the name, or empty on failure.
    QString WriteAside(const QString &suffix, const std::function<bool(const QString &)> &make);
    // Gives made, a complete file in a private folder, the first free output name with suffix
    // without replacing anything; the name, or empty on failure.
    QString NameFree(const QString &made, const QString &suffix);
    // Starts the document with the job's first page; none is built when it cannot be begun.
    void BeginDocument();
    // Completes the document of the pages handed over and names it; false when it failed.
    bool FinishDocument();
    void Log(const QString &text) const;

    Setup setup;
    OutputKind kind;
    RunningNumber &number;
    std::shared_ptr<JobControl> control;
    QList<QString> pages;
    QString documentPath;
    // The document of the one-document kinds while it is built.
    std::unique_ptr<DocumentBuild> document;
    // The one-document kinds with more than one core: strips prepared as pages are scanned.
    std::unique_ptr<StripPreparer> preparer;
    // The document was completed or dropped: later pages start none.
    bool documentEnded = false;
};
