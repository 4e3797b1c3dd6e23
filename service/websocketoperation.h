#pragma once

#include "clientsettings.h"
#include "optresult.h"
#include "outputfolders.h"
#include "retmsg.h"
#include "rule.h"
#include "scanjob.h"
#include "scanneroption.h"
#include "worker.h"
#include "writtenfiles.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class ConfigSetting;
class DriverWatchdog;
class SaneScan;
class ServerLog;
class USBHotplugThread;
class WsChannel;
class WsServer;
struct ServiceConfig;

// The service object of korvexd: it owns the SANE frontend, the settings, the WebSocket
// server and the hotplug listener, admits one command at a time and runs it on a command
// thread. A scan job's own state lives in its ScanJob; the names kept here for the scan
// job, the folders and the catalogue forward to the objects that do the work.
class WebSocketOperation : public QObject
{
    Q_OBJECT
public:
    WebSocketOperation();
    ~WebSocketOperation() override;

    // Start-up. False only when the plain WebSocket port cannot be served; the reason has then
    // been written to standard error and the program is to exit with a failure status.
    bool Load();
    // Ends the service on a termination signal: closes every connection, cancels the running
    // command and leaves the event loop (status 0) once its thread has ended.
    void Shutdown();

    // Runs work on a new command thread, then done and the finish step on the main thread. The
    // command runs under the busy flag its caller holds; the finish step releases that flag.
    template <typename Work, typename Done> void ExecLambda(Work work, Done done);

    // Configuration (sysconfig.cpp, scanconfig.cpp).
    void ReadSysConfig();
    // Fills the "System" values of config from settings (empty values take their defaults).
    static void ReadSysConfigFrom(ConfigSetting &settings, ServiceConfig &config);
    void ReadScanConfig();
    void SaveScanConfig();
    // Takes a CSCAN's custom-settings JSON apart and applies its job keys to the configuration.
    // False, with nothing applied, when its file prefix or folder could make the job write
    // elsewhere than in the output folder.
    bool ParseCustomScanJsonOptions(const QString &customJson);

    // Replies. SendMsg sends to the registered client and drops the reply when none is
    // registered; any thread.
    void SendMsg(RetMsg msg);
    static QString GetScanStatusMsg(int status) { return RetMsg::StatusMessage(status); }
    static QString GetCustomMsg(int code) { return RetMsg::CustomMessage(code); }
    static QString WriteDevicesJson(const QVector<QString> &names)
    {
        return RetMsg::DevicesJson(names);
    }

    // Server and connections (websocketoperation.cpp, dispatch.cpp).
    bool StartWS(int port, const char *host);
    void StopWS();
    void SendMessageOnFirstConnection();

    // Devices and their options (devicelist.cpp, hotplug.cpp).
    void GetDeviceList();
    void GetDeviceListOnLoad();
    void EnableUsbDetect();
    void DisableUsbDetect();
    void StartUsbDetect(int type);
    void GetAllScannerWithOptions();
    void LoadAllScannersOptions();

    // Commands (dispatch.cpp): COPT and CSCAN works.
    void GetScanOptions(const QString &scannerName);
    void SetScanOptionsFromClient(const QVector<QPair<QString, QString>> &settings);
    void ScanImage(const QString &scannerName);
    // The frontend's page signal (command thread), the pages it queues to the main thread,
    // and the end-of-job reply of the running job.
    void OnPageWritten(const QString &imgPath);
    void OnScanOneImageDone(const QString &imgPath);
    void OnScanAllImageDone() {}
    void EndProcessScan();

    // Output folders and the running job's documents.
    static bool CreateMultiDir(const QString &path) { return OutputFolders::CreateMultiDir(path); }
    static void ClearDirectory(const QString &folder) { OutputFolders::ClearDirectory(folder); }
    static void RemoveFiles(const QString &folder) { OutputFolders::RemoveFiles(folder); }
    static void RemoveScanOutputs(const QString &folder)
    {
        OutputFolders::RemoveScanOutputs(folder);
    }
    // Of the current job; empty text or false before the first job.
    QString GetScanFile(const QString &suffix) const
    {
        const auto job = CurrentJob();
        return job ? job->ScanFile(suffix) : QString();
    }
    QString SaveSiglePagePdf(const QString &pagePath)
    {
        const auto job = CurrentJob();
        return job ? job->SaveSinglePagePdf(pagePath) : QString();
    }
    bool SaveMultiPagePdf()
    {
        const auto job = CurrentJob();
        return job && job->SaveMultiPagePdf();
    }
    bool SaveMultiPageTiff()
    {
        const auto job = CurrentJob();
        return job && job->SaveMultiPageTiff();
    }

    // Base64 text of a file the service wrote (see WrittenFiles), in lines of 76 characters
    // without a final line feed. Returns Base64Done (2007) with data filled, PathMissing (1005)
    // when a written file is gone, PathNotPermitted (1006) for anything else. Any thread.
    ReplyCode ConvertToBase64(const QString &path, QString &data);

private:
    void OnOpen(const std::shared_ptr<WsChannel> &connection);
    void OnMessage(const std::shared_ptr<WsChannel> &connection, const QString &text);
    void OnClose(const std::shared_ptr<WsChannel> &connection);
    void SendBase64Reply(const QString &path);
    // CPREVIEW: "SPREVIEW" with a small JPEG of a written file, or the failure code.
    void SendPreviewReply(const QString &path, const QString &sizeText);
    // Opens a written file for a Base64 reply and lets build stream it into message: 2007,
    // or the failure code (1006 with tooLarge set and a log line for a file over the bound).
    ReplyCode Base64Reply(const QString &path, QByteArray &message, bool &tooLarge,
                          const std::function<bool(int fd, qint64 size)> &build);
    // SendMsg for a reply already serialised.
    void SendMsgBytes(QByteArray message);
    // A reply of the running job sent from the main thread: dropped once its client is gone.
    void SendJobReply(const ScanJob &job, const RetMsg &msg);
    void SendJobReply(const ScanJob &job, QByteArray message);
    // Refuses an output folder or file prefix that could lead a job's writes elsewhere.
    static bool IsSafeOutput(const QString &folder, const QString &prefix);
    // A client's or the settings file's number when it is a whole number from low to high;
    // otherwise nothing, with a line in the server log.
    std::optional<int> BoundedNumber(const QString &key, const QString &text, int low, int high);
    // Ends a command's thread, then releases the busy flag it ran under and sends its replies.
    void FinishCommand(QThread *thread, Rule::Token token);
    // Watchdog thread: the driver made no progress for "DriverTimeout" seconds. The job ends
    // with status 9 and the service starts anew.
    void OnDriverStalled();
    // Closes the sockets (what was sent still goes out) and runs this program anew in place with
    // the same arguments; under systemd, which restarts it, exits with a failure status.
    [[noreturn]] void RestartInPlace();
    void SendHeldReplies();
    void OnUsbListChanged(int type, const QStringList &usbList);
    bool EnumerateDevices();
    void SelectFirstDevice();
    std::shared_ptr<ScanJob> CurrentJob() const { return std::atomic_load(&scanJob); }
    void RunScanJob(const QString &deviceName, const std::shared_ptr<JobControl> &control);
    void FinishScanJob(ScanJob &job, int status);
    RetMsg FailureReply(ScanJob &job, int status);
    void CancelScanJob();
    void WaitForPageNotifications();
    void StoreRunningNumber();
    // Writes "ScanCount" as value, never below a number claimed for a file. Any thread.
    void WriteScanCount(int value);
    // Writes "ScanCount" unless it holds value already; scanCountMutex held.
    void StoreScanCount(int value);
    // A file carrying number is about to be written: "ScanCount" moves past it first, so a
    // crash at any later moment never hands the number out again. Any thread.
    void ClaimNumber(int number);
    // Command thread, once the frontend has ended and every page was handed over: numbers
    // claimed for pages that failed (their files are gone) are given back.
    void ReleaseClaimedNumbers();
    void TakePage(ScanJob &job, const QString &imgPath);
    void SendPageReply(const ScanJob &job, const QString &path);

    SaneScan *scanner = nullptr;
    ScannerOption scannerOption;
    QHash<QString, QHash<QString, Opt_Result>> scannerOptionsCache;
    QHash<QString, Opt_Result> currentOptions;
    QVector<QString> devices;
    // Guards devices against the greeting, which reads it on the server thread.
    QMutex devicesMutex;
    int lastStatus = 0;
    QString configDir;
    ServiceConfig *config = nullptr;
    ConfigSetting *settings = nullptr;
    QString currentScanner;
    QString imageDir;
    QString tempImageDir;
    // Numbers of the output files (startNumber and numberWidth), running across jobs.
    RunningNumber numbering;
    // Guards the stored "ScanCount" and claimedNumber: one past the highest number claimed for
    // a file since start-up (0: none).
    QMutex scanCountMutex;
    int claimedNumber = 0;
    // The last "ScanCount" this process wrote (-1: none yet).
    int storedScanCount = -1;
    bool deleteFilesBeforeScan = false;
    bool showBase64 = false;
    // "pagereplies" of the last custom settings: the one-document kinds reply for every page.
    bool pageReplies = false;
    // The custom settings of the last CSCAN that sent some; a CSCAN without them reuses them.
    ClientSettings customScan;
    // The job of the last CSCAN: set on the command thread before its scan starts, read by
    // the page slot on the main thread.
    std::shared_ptr<ScanJob> scanJob;
    // The stop state of the admitted command: replaced by the dispatcher for every command
    // (never while one runs: a command is admitted only once the previous thread has ended),
    // set by the close handler when the client leaves.
    std::shared_ptr<JobControl> commandControl;
    std::atomic<QThread *> workerThread{nullptr};
    std::atomic<Worker *> worker{nullptr};
    // Command threads started and not yet ended; a new command waits for zero.
    std::atomic<int> runningCommands{0};
    USBHotplugThread *hotplugThread = nullptr;
    // Set when "DriverTimeout" is not 0; watches the scans of CSCAN jobs.
    std::unique_ptr<DriverWatchdog> watchdog;
    bool hotplugBusy = false;
    // Set once by Shutdown on the main thread; never cleared.
    std::atomic<bool> shuttingDown{false};
    QThread serverThread;
    // The system's id of serverThread while it runs, so that StopWS can wait until it is gone.
    long serverThreadId = 0;
    WsServer *server = nullptr;
    ServerLog *log = nullptr;
    std::shared_ptr<WsChannel> channel;
    // Set on command threads: replies sent there wait for the command's finish step.
    static thread_local bool onCommandThread;
    QMutex heldRepliesMutex;
    QVector<QPair<std::shared_ptr<WsChannel>, QByteArray>> heldReplies;
    // The files written for clients, the only ones CBASE64 and CPREVIEW serve.
    WrittenFiles *writtenFiles = nullptr;
};

template <typename Work, typename Done> void WebSocketOperation::ExecLambda(Work work, Done done)
{
    const Rule::Token token = Rule::instance()->Holder();
    auto *thread = new QThread;
    auto *newWorker = new Worker;
    // The thread object is handled (finished, deleted) on the main thread.
    thread->moveToThread(this->thread());
    newWorker->moveToThread(thread);
    workerThread.store(thread);
    worker.store(newWorker);
    runningCommands.fetch_add(1);

    connect(thread, &QThread::finished, newWorker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(
        thread, &QThread::finished, this, [this] { runningCommands.fetch_sub(1); },
        Qt::DirectConnection);
    connect(thread, &QObject::destroyed, this, [this, thread] {
        QThread *expected = thread;
        workerThread.compare_exchange_strong(expected, nullptr);
    });
    connect(newWorker, &QObject::destroyed, this, [this, newWorker] {
        Worker *expected = newWorker;
        worker.compare_exchange_strong(expected, nullptr);
    });
    connect(thread, &QThread::started, newWorker, &Worker::sltWorkerStart);
    connect(
        newWorker, &Worker::sglWorkerProgress, this,
        [work] {
            onCommandThread = true;
            try {
                work();
            } catch (...) {
                // Each work reports its own failures; the finish step still ends the command.
            }
        },
        Qt::DirectConnection);
    connect(newWorker, &Worker::sglWorkerFinished, this, [this, thread, token, done] {
        done();
        FinishCommand(thread, token);
    });
    thread->start(QThread::InheritPriority);
}
