#pragma once

#include "optresult.h"
#include "retmsg.h"
#include "rule.h"
#include "scanneroption.h"
#include "worker.h"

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
#include <memory>

class ConfigSetting;
class SaneScan;
class ServerLog;
class USBHotplugThread;
class WsChannel;
class WsServer;
struct ServiceConfig;

// The service object of korvexd: settings, the WebSocket server, command dispatch and the
// one-command-at-a-time worker threads.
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

    // Runs work on a new command thread, then done and the finish step on the main thread.
    template <typename Work, typename Done> void ExecLambda(Work work, Done done);

    void ReadSysConfig();
    // Fills the "System" values of config from settings (empty values take their defaults).
    static void ReadSysConfigFrom(ConfigSetting &settings, ServiceConfig &config);
    void ReadScanConfig();
    void SaveScanConfig();

    // Sends a reply to the registered client; dropped when none is registered. Any thread.
    void SendMsg(RetMsg msg);
    static QString GetScanStatusMsg(int status);
    static QString GetCustomMsg(int code);
    // Base64 of the compact JSON {"Devs":[{"Index":i,"Name":name},...]}.
    static QString WriteDevicesJson(const QVector<QString> &names);

    bool StartWS(int port, const char *host);
    void StopWS();
    void SendMessageOnFirstConnection();

    void GetDeviceList();
    void GetDeviceListOnLoad();
    void EnableUsbDetect();
    void DisableUsbDetect();
    void StartUsbDetect(int type);
    void GetScanOptions(const QString &scannerName);
    void ParseCustomScanJsonOptions(const QString &customJson);
    void SetScanOptionsFromClient(const QVector<QPair<QString, QString>> &settings);
    void GetAllScannerWithOptions();
    void LoadAllScannersOptions();
    void ScanImage(const QString &scannerName);

    // Page and end-of-job steps of a scan job; the page slot runs on the main thread.
    void OnScanOneImageDone(const QString &imgPath);
    void OnScanAllImageDone();
    void EndProcessScan();

    // True when the folder exists or was created level by level from "/".
    bool CreateMultiDir(const QString &path);
    // Path of the next output document: ImgPath, Prefix, padded startNumber and suffix.
    QString GetScanFile(const QString &suffix) const;
    // The PDF of one page, or empty text when it could not be made.
    QString SaveSiglePagePdf(const QString &pagePath);
    // The job's document from all pages; false (and no document left) when it failed.
    bool SaveMultiPagePdf();
    bool SaveMultiPageTiff();

    // Adds a folder whose regular files CBASE64 may return. Any thread.
    void AddServedFolder(const QString &folder);
    // Base64 text of a regular file inside the served folders, in lines of 76 characters
    // without a final line feed. Returns 2007 with data filled, 1005 when the file does not
    // exist, 1006 when it lies outside the folders or cannot be read.
    int ConvertToBase64(const QString &path, QString &data);

    // Deletes every file below folder (sub-folders included); the folders themselves stay.
    static void ClearDirectory(const QString &folder);
    static void RemoveFiles(const QString &folder);
    // Deletes the scan outputs directly in folder: files (or links to files) whose lower-case
    // suffix is jpg, png, pnm, tiff or pdf; hidden files and sub-folders are left alone.
    static void RemoveScanOutputs(const QString &folder);

private:
    void OnOpen(const std::shared_ptr<WsChannel> &connection);
    void OnMessage(const std::shared_ptr<WsChannel> &connection, const QString &text);
    void OnClose(const std::shared_ptr<WsChannel> &connection);
    void SendBase64Reply(const QString &path);
    bool IsServedFile(const QString &canonicalPath);
    bool IsInServedFolder(const QString &path);
    void FinishCommand(QThread *thread);
    void SendHeldReplies();
    void SendCode(int code);
    // A failure reply carrying a SANE status and its message, with empty Cmd.
    void SendStatus(int status);
    void OnUsbListChanged(int type, const QStringList &usbList);
    bool EnumerateDevices();
    void SelectFirstDevice();
    void RunScanJob(const QString &deviceName);
    QString PreparePageFolder();
    void WaitForPageNotifications();
    void StoreRunningNumber();
    void SendPageReply(const QString &path);

    SaneScan *scanner = nullptr;
    ScannerOption scannerOption;
    QHash<QString, QHash<QString, Opt_Result>> scannerOptionsCache;
    QHash<QString, Opt_Result> currentOptions;
    QVector<QString> devices;
    // Guards devices against the greeting, which reads it on the server thread.
    QMutex devicesMutex;
    QList<QString> scannedFiles;
    int lastStatus = 0;
    QString configDir;
    ServiceConfig *config = nullptr;
    ConfigSetting *settings = nullptr;
    QString currentScanner;
    QString jobFormat;
    QString imageDir;
    QString tempImageDir;
    int startNumber = 0;
    int numberWidth = 0;
    bool deleteFilesBeforeScan = false;
    bool flatbedJob = false;
    bool mulPdfMode = false;
    bool pdfMode = false;
    bool mulTiffMode = false;
    QString mulPdfPath;
    QString mulTiffPath;
    bool showBase64 = false;
    QString customScanJson;
    std::atomic<QThread *> workerThread{nullptr};
    std::atomic<Worker *> worker{nullptr};
    // Command threads started and not yet ended; a new command waits for zero.
    std::atomic<int> runningCommands{0};
    USBHotplugThread *hotplugThread = nullptr;
    bool hotplugBusy = false;
    std::atomic<bool> clientGone{false};
    // Set once by Shutdown on the main thread; never cleared.
    bool shuttingDown = false;
    QThread serverThread;
    WsServer *server = nullptr;
    ServerLog *log = nullptr;
    std::shared_ptr<WsChannel> channel;
    // Set on command threads: replies sent there wait for the command's finish step.
    static thread_local bool onCommandThread;
    QMutex heldRepliesMutex;
    QVector<QPair<std::shared_ptr<WsChannel>, QByteArray>> heldReplies;
    QMutex servedFoldersMutex;
    QStringList servedFolders;
};

template <typename Work, typename Done> void WebSocketOperation::ExecLambda(Work work, Done done)
{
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
    connect(newWorker, &Worker::sglWorkerFinished, this, [this, thread, done] {
        done();
        FinishCommand(thread);
    });
    thread->start(QThread::InheritPriority);
}
