#include "websocketoperation.h"

#include "sanescan.h"
#include "scanjob.h"
#include "usbhotplugthread.h"
#include "wschannel.h"
#include "wsserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace
{
// A cancelled page ends within one read of the driver; a command still running after this long
// is stuck in a driver and the process leaves without waiting for it.
constexpr int commandEndMs = 4000;
constexpr int checkEveryMs = 10;
} // namespace

void WebSocketOperation::Shutdown()
{
    if (shuttingDown)
        return;
    shuttingDown = true;
    if (hotplugThread)
        DisableUsbDetect();
    // Every connection is closed and no port listens any more, so no command can start; the
    // server object stays until the destructor because held replies still refer to it.
    if (server && serverThread.isRunning())
        QMetaObject::invokeMethod(
            server, [this] { server->Stop(); }, Qt::BlockingQueuedConnection);
    std::atomic_store(&channel, std::shared_ptr<WsChannel>());
    if (const std::shared_ptr<JobControl> control = std::atomic_load(&commandControl))
        control->SetClientGone();
    // The running scan ends its page early; the scan loop removes the page's partial file.
    if (runningCommands.load() > 0 && scanner)
        scanner->CancelScan(false);

    const QDeadlineTimer deadline(commandEndMs);
    auto *check = new QTimer(this);
    connect(check, &QTimer::timeout, this, [this, check, deadline] {
        if (runningCommands.load() == 0 && !workerThread.load()) {
            check->stop();
            QCoreApplication::exit(0);
        } else if (deadline.hasExpired()) {
            std::fprintf(stderr, "korvexd: the running command did not end after it was "
                                 "cancelled; leaving without closing the scanner\n");
            std::fflush(stderr);
            _exit(1);
        }
    });
    check->start(checkEveryMs);
}
