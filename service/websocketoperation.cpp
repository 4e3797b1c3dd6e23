#include "websocketoperation.h"

#include "configsetting.h"
#include "sanescan.h"
#include "serverlog.h"
#include "serviceconfig.h"
#include "usbhotplugthread.h"
#include "wschannel.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace
{
constexpr int toolTimeoutMs = 30000;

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
} // namespace

WebSocketOperation::WebSocketOperation() = default;

WebSocketOperation::~WebSocketOperation()
{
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
    startNumber = 1;
    numberWidth = 4;
    scannedFiles.clear();

    config = new ServiceConfig;
    const QString iniPath = configDir + "/Config.ini";
    if (!QFile::exists(iniPath)) {
        QFile ini(iniPath);
        ini.open(QIODevice::ReadWrite);
    }
    settings = new ConfigSetting(iniPath);

    Rule::instance()->SetStatus(false);
    deleteFilesBeforeScan = false;
    showBase64 = false;
    jobFormat = "tiff";
    lastStatus = 0;
    ReadSysConfig();
    ReadScanConfig();
    AddServedFolder(imageDir);
    AddServedFolder(tempImageDir);
    AddServedFolder(config->ImgPath);

    QDir().mkpath(configDir + "/Log");
    log = new ServerLog(configDir + "/Log/korvexlog.log");
    log->CaptureQtMessages();

    scanner->Init();
    hotplugThread = new USBHotplugThread;
    hotplugBusy = false;
    EnableUsbDetect();
    hotplugThread->ClearBuffer();
    hotplugThread->start(QThread::InheritPriority);
    GetDeviceListOnLoad();
    connect(scanner, &SaneScan::sglScanOneImageDone, this, &WebSocketOperation::OnScanOneImageDone);
    connect(scanner, &SaneScan::sglScanAllImageDone, this, &WebSocketOperation::OnScanAllImageDone);
    return StartWS(config->Port, "");
}

void WebSocketOperation::FinishCommand(QThread *thread)
{
    // The thread is ended before the flag drops, so a command admitted next never overlaps it.
    thread->requestInterruption();
    thread->quit();
    thread->wait();
    QThread *expected = thread;
    workerThread.compare_exchange_strong(expected, nullptr);
    Rule::instance()->SetStatus(false);
    SendHeldReplies();
}
