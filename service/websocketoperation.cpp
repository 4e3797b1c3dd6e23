#include "websocketoperation.h"

#include "configsetting.h"
#include "driverwatchdog.h"
#include "sanescan.h"
#include "serverlog.h"
#include "serviceconfig.h"
#include "usbhotplugthread.h"
#include "wschannel.h"
#include "wsserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int toolTimeoutMs = 30000;
// A thread past QThread::wait() has only its thread-specific data left to free.
constexpr int threadGoneMs = 2000;

// A Qt 5 thread is detached, and QThread::wait() returns before it has run the destructors of
// its thread-specific data: OpenSSL frees its per-thread state there, and so does its exit
// handler. Left to race with the process's exit, the same memory was at times freed twice.
void waitUntilThreadGone(long threadId)
{
    if (threadId <= 0)
        return;
    const QDeadlineTimer deadline(threadGoneMs);
    while (syscall(SYS_tgkill, getpid(), threadId, 0) == 0 && !deadline.hasExpired())
        QThread::usleep(500);
}

// "lsb_release -i" names the distribution; Uos keeps its settings under ~/.config.
QString chooseConfigDir(const QString &home)
{
    QProcess lsb;
    lsb.start("lsb_release", {"-i"}, QIODevice::ReadWrite);
    lsb.waitForFinished(toolTimeoutMs);
    QString distributor = QString::fromUtf8(lsb.readAllStandardOutput());
    distributor.remove("Distributor ID:\t").remove("\n");
    return distributor == "Uos" ? home + "/.config/com.orvane.kzm.korvex" : home + "/.korvex";
}

// The addresses of a "ListenAddress" text: loopback when empty, every address for "*", else
// the one address written; none when the text is not an address.
QList<QHostAddress> listenAddresses(const QString &text)
{
    if (text.isEmpty())
        return {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)};
    if (text == QLatin1String("*"))
        return {QHostAddress(QHostAddress::Any)};
    const QHostAddress address(text);
    if (address.isNull())
        return {};
    return {address};
}

// Asks the kernel for a short time slice for the calling thread. A thread that mostly sleeps and
// only passes small messages on then runs as soon as it wakes, instead of waiting for a busy
// thread (a page being encoded) to use up its own slice first; its share of the processor stays
// the same. Threads it starts (command threads, and the encoders they start) get the usual
// slice again. Kernels without per-thread slices ignore the request.
void preferPromptWakeups()
{
#ifdef SYS_sched_setattr
    struct SchedAttr {
        uint32_t size;
        uint32_t policy;
        uint64_t flags;
        int32_t nice;
        uint32_t priority;
        uint64_t runtime;
        uint64_t deadline;
        uint64_t period;
    };
    SchedAttr attr{};
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0 || attr.policy != SCHED_OTHER)
        return;
    attr.size = sizeof attr;
    attr.flags = 0x01;         // SCHED_FLAG_RESET_ON_FORK
    attr.runtime = 100 * 1000; // nanoseconds: the shortest slice the kernel takes
    syscall(SYS_sched_setattr, 0, &attr, 0);
#endif
}
} // namespace

WebSocketOperation::WebSocketOperation() = default;

WebSocketOperation::~WebSocketOperation()
{
    watchdog.reset();
    if (hotplugThread) {
        DisableUsbDetect();
        hotplugThread->Stop();
        delete hotplugThread;
        hotplugThread = nullptr;
    }
    if (scanner && Rule::instance() && Rule::instance()->GetStatus())
        scanner->CancelScan(false);
    // The command thread ends before the device and the library it may be using go away.
    if (QThread *running = workerThread.load()) {
        running->quit();
        running->wait();
    }
    if (scanner) {
        scanner->CloseDevice();
        scanner->Exit();
        delete scanner;
        scanner = nullptr;
    }
    StopWS();
    delete config;
    config = nullptr;
    delete settings;
    settings = nullptr;
    std::atomic_store(&channel, std::shared_ptr<WsChannel>());
    delete writtenFiles;
    delete log;
}

bool WebSocketOperation::Load()
{
    scanner = new SaneScan;
    const QString home = QDir::homePath();
    configDir = chooseConfigDir(home);
    QDir().mkpath(configDir);

    imageDir = home + "/.korveximg";
    tempImageDir = home + "/.tempkorveximg";
    for (const QString &dir : {imageDir, tempImageDir}) {
        QDir().mkpath(dir);
        ClearDirectory(dir);
    }
    numbering = RunningNumber();

    config = new ServiceConfig;
    const QString iniPath = configDir + "/Config.ini";
    if (!QFile::exists(iniPath)) {
        QFile ini(iniPath);
        ini.open(QIODevice::ReadWrite);
    }
    settings = new ConfigSetting(iniPath);
    QDir().mkpath(configDir + "/Log");
    log = new ServerLog(configDir + "/Log/korvexlog.log");
    log->CaptureQtMessages();
    writtenFiles = new WrittenFiles(configDir + "/writtenfiles.idx");

    deleteFilesBeforeScan = false;
    showBase64 = false;
    lastStatus = 0;
    ReadSysConfig();
    ReadScanConfig();
    // A job cut short by a crash or a kill leaves unfinished files aside; only the folders
    // this service writes to are looked at.
    const QString output =
        QDir::isRelativePath(config->ImgPath) ? "/" + config->ImgPath : config->ImgPath;
    for (const QString &folder : {imageDir, tempImageDir, output}) {
        if (const int removed = OutputFolders::RemoveLeftovers(folder))
            log->Write("INFO", QString("removed %1 unfinished file(s) of an interrupted job in %2")
                                   .arg(removed)
                                   .arg(folder));
    }

    scanner->Init();
    if (config->DriverTimeout > 0)
        watchdog = std::make_unique<DriverWatchdog>(scanner->driverProgress,
                                                    std::chrono::seconds(config->DriverTimeout),
                                                    [this] { OnDriverStalled(); });
    hotplugThread = new USBHotplugThread;
    hotplugBusy = false;
    EnableUsbDetect();
    hotplugThread->ClearBuffer();
    hotplugThread->start(QThread::InheritPriority);
    GetDeviceListOnLoad();
    // On the command thread, the moment a page is complete: it is taken there, or queued to
    // the main thread when it needs slow work.
    connect(
        scanner, &SaneScan::sglScanOneImageDone, this,
        [this](const QString &imgPath) { OnPageWritten(imgPath); }, Qt::DirectConnection);
    connect(scanner, &SaneScan::sglScanAllImageDone, this, &WebSocketOperation::OnScanAllImageDone);
    return StartWS(config->Port, config->ListenAddress.toLocal8Bit().constData());
}

void WebSocketOperation::FinishCommand(QThread *thread, Rule::Token token)
{
    // The thread is ended before the flag drops, so a command admitted next never overlaps it.
    thread->requestInterruption();
    thread->quit();
    thread->wait();
    QThread *expected = thread;
    workerThread.compare_exchange_strong(expected, nullptr);
    // Only the flag this command ran under: never one taken after it.
    Rule::instance()->Release(token);
    SendHeldReplies();
}

bool WebSocketOperation::StartWS(int port, const char *host)
{
    std::atomic_store(&channel, std::shared_ptr<WsChannel>());
    server = new WsServer(
        [this](const std::shared_ptr<WsChannel> &c) { OnOpen(c); },
        [this](const std::shared_ptr<WsChannel> &c, const QString &text) { OnMessage(c, text); },
        [this](const std::shared_ptr<WsChannel> &c) { OnClose(c); }, log,
        OriginPolicy(config ? config->AllowedOrigins : QString()));
    server->moveToThread(&serverThread);
    serverThread.setObjectName("korvexd-server");
    serverThread.start();

    bool listening = false;
    QString error;
    QString tlsError;
    const QList<QHostAddress> addresses = listenAddresses(QString::fromLocal8Bit(host ? host : ""));
    if (addresses.isEmpty())
        error = QString("invalid \"ListenAddress\" setting \"%1\" in Config.ini (must be empty, "
                        "\"*\" or one IP address)")
                    .arg(QString::fromLocal8Bit(host));
    else
        QMetaObject::invokeMethod(
            server,
            [&] {
                serverThreadId = syscall(SYS_gettid);
                // Replies wait for this thread to wake; it should not wait for the processor.
                preferPromptWakeups();
                WsServer::Liveness liveness;
                liveness.pingIntervalMs = config->PingInterval * 1000;
                liveness.silenceLimitMs = config->PingTimeout * 1000;
                liveness.sendQueueLimit = config->SendQueueLimit;
                server->SetLiveness(liveness);
                listening = server->Listen(addresses, port, config->CrtFile, config->KeyFile, error,
                                           tlsError);
            },
            Qt::BlockingQueuedConnection);
    if (!tlsError.isEmpty()) {
        static const char failed[] = "开启WSS失败!\n";
        std::fwrite(failed, 1, sizeof(failed) - 1, stderr);
        std::fflush(stderr);
    }
    if (!listening) {
        std::fprintf(stderr, "korvexd: %s\n", error.toLocal8Bit().constData());
        if (log)
            log->Write("ERROR", error);
        StopWS();
    }
    return listening;
}

void WebSocketOperation::StopWS()
{
    if (!server)
        return;
    if (serverThread.isRunning()) {
        QMetaObject::invokeMethod(
            server, [this] { server->Stop(); }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
        waitUntilThreadGone(serverThreadId);
    }
    delete server;
    server = nullptr;
}

thread_local bool WebSocketOperation::onCommandThread = false;

void WebSocketOperation::SendMsg(RetMsg msg)
{
    SendMsgBytes(msg.ToJson());
}

void WebSocketOperation::SendMsgBytes(QByteArray message)
{
    // A counted reference keeps the connection alive for the send even if it closes meanwhile.
    const std::shared_ptr<WsChannel> registered = std::atomic_load(&channel);
    if (!registered)
        return;
    if (onCommandThread) {
        // A command whose client has gone answers nobody; the registered connection is read
        // before the test, so a client registered after the close is never mistaken for it.
        const std::shared_ptr<JobControl> control = std::atomic_load(&commandControl);
        if (control && control->ClientGone())
            return;
        // A command's own replies go out from its finish step, once the busy flag is clear, so
        // a client that answers a reply with its next command at once is not refused as busy.
        QMutexLocker lock(&heldRepliesMutex);
        heldReplies.append({registered, std::move(message)});
        return;
    }
    registered->Send(std::move(message));
}

void WebSocketOperation::SendJobReply(const ScanJob &job, const RetMsg &msg)
{
    SendJobReply(job, msg.ToJson());
}

void WebSocketOperation::SendJobReply(const ScanJob &job, QByteArray message)
{
    const std::shared_ptr<WsChannel> registered = std::atomic_load(&channel);
    if (registered && !job.ClientGone())
        registered->Send(std::move(message));
}

void WebSocketOperation::SendHeldReplies()
{
    QVector<QPair<std::shared_ptr<WsChannel>, QByteArray>> replies;
    {
        QMutexLocker lock(&heldRepliesMutex);
        replies.swap(heldReplies);
    }
    for (const auto &reply : replies)
        reply.first->Send(reply.second);
}

void WebSocketOperation::OnDriverStalled()
{
    // A service on its way out ends on its own; it does not start anew.
    if (shuttingDown.load())
        return;
    if (log)
        log->Write("ERROR", QString("the scanner driver made no progress for %1 s: the job ends "
                                    "with status 9 and korvexd starts anew")
                                .arg(config->DriverTimeout));
    const std::shared_ptr<JobControl> control = std::atomic_load(&commandControl);
    const std::shared_ptr<WsChannel> registered = std::atomic_load(&channel);
    if (registered && control && !control->ClientGone())
        registered->Send(RetMsg::status(9).ToJson());
    RestartInPlace();
}

void WebSocketOperation::RestartInPlace()
{
    // The reply queued above is sent before the sockets close: the server thread takes both
    // in order.
    if (server && serverThread.isRunning()) {
        QMetaObject::invokeMethod(
            server,
            [this] {
                server->Flush();
                server->Stop();
            },
            Qt::BlockingQueuedConnection);
    }
    if (qEnvironmentVariableIsSet("INVOCATION_ID")) {
        if (log)
            log->Write("INFO", "exiting for systemd to start korvexd anew");
        _exit(EXIT_FAILURE);
    }
    if (log)
        log->Write("INFO", "starting korvexd anew");
    const QStringList arguments = QCoreApplication::arguments();
    std::vector<QByteArray> texts;
    for (const QString &argument : arguments)
        texts.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "korvexd: cannot start anew: %s\n", std::strerror(errno));
    _exit(EXIT_FAILURE);
}
