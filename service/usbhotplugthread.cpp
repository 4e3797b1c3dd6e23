#include "usbhotplugthread.h"

#include <QElapsedTimer>
#include <QProcess>

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{

constexpr int maxEventSize = 4096;
constexpr int receiveBufferSize = 16 * 1024 * 1024;
constexpr int kernelUeventGroup = 1;
constexpr int lsusbWaitMs = 30000;
// How often a running lsusb is checked for a stop request.
constexpr int lsusbSliceMs = 100;
// Poll interval used only when no wake-up descriptor could be made.
constexpr int fallbackPollMs = 200;

} // namespace

USBHotplugThread::USBHotplugThread(QObject *parent) : USBHotplugThread(init_hotplug_sock(), parent)
{
}

USBHotplugThread::USBHotplugThread(int descriptor, QObject *parent)
    : QThread(parent), socket(descriptor), wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

USBHotplugThread *USBHotplugThread::FromDescriptor(int descriptor, QObject *parent)
{
    return new USBHotplugThread(descriptor, parent);
}

USBHotplugThread::~USBHotplugThread()
{
    Stop();
    if (socket >= 0)
        close(socket);
    if (wakeFd >= 0)
        close(wakeFd);
}

int USBHotplugThread::init_hotplug_sock()
{
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_pid = static_cast<uint32_t>(getpid());
    address.nl_groups = kernelUeventGroup;

    // Close-on-exec keeps the socket out of the lsusb children.
    const int descriptor = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (descriptor < 0) {
        std::printf("error getting socket: %s\n", std::strerror(errno));
        std::fflush(stdout);
        return -1;
    }
    // Only a privileged process gets the larger buffer; the others keep the default.
    setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBufferSize,
               sizeof(receiveBufferSize));
    if (bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof(address)) < 0) {
        std::printf("bind failed: %s\n", std::strerror(errno));
        std::fflush(stdout);
        close(descriptor);
        return -1;
    }
    return descriptor;
}

void USBHotplugThread::ClearBuffer()
{
    if (socket < 0)
        return;
    pollfd waiting{socket, POLLIN, 0};
    while (poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN)) {
        char byte;
        // A short receive discards the rest of the datagram; an overflow report is consumed too.
        if (recv(socket, &byte, 1, MSG_DONTWAIT) < 0 && errno != ENOBUFS && errno != EINTR)
            break;
    }
}

void USBHotplugThread::Stop()
{
    stopping = true;
    if (wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wakeFd, &one, sizeof(one));
    }
    wait();
}

int USBHotplugThread::EventType(const QByteArray &event)
{
    const bool added = event.startsWith("add");
    const bool removed = event.startsWith("remove");
    if (!added && !removed)
        return 0;
    if (!event.contains("PRODUCT=d2a") || !event.contains("DEVTYPE=usb_interface") ||
        !event.contains("usb:v0D2Ap"))
        return 0;
    return added ? 1 : 2;
}

QStringList USBHotplugThread::ParseUsbList(const QByteArray &lsusbOutput)
{
    const int end = lsusbOutput.indexOf('\0');
    const QString text = QString::fromUtf8(end < 0 ? lsusbOutput : lsusbOutput.left(end));
    QStringList usbList;
    for (const QString &line : text.split('\n')) {
        if (!line.contains("Halvorn") || !line.contains("0d2a"))
            continue;
        const int id = line.indexOf("0d2a:");
        if (id < 0)
            continue;
        const QString rest = line.mid(id + 5);
        usbList << rest.left(rest.indexOf(' '));
    }
    return usbList;
}

void USBHotplugThread::run()
{
    // Local copy: a descriptor that was closed behind our back is no longer polled.
    int listening = socket;
    while (!stopping) {
        pollfd descriptors[2] = {{listening, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(descriptors, 2, wakeFd < 0 ? fallbackPollMs : -1) <= 0)
            continue;
        if (descriptors[1].revents)
            break;
        const short events = descriptors[0].revents;
        if (events & (POLLIN | POLLERR))
            HandleDatagram(listening);
        else if (events & (POLLHUP | POLLNVAL))
            listening = -1;
    }
}

// Reads one event and, when it concerns one of the maker's USB interfaces, reports the list.
void USBHotplugThread::HandleDatagram(int descriptor)
{
    char buffer[maxEventSize];
    const ssize_t received = recv(descriptor, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (received < 0)
        return;
    const int type = EventType(QByteArray(buffer, static_cast<int>(received)));
    if (type == 0)
        return;
    const QStringList usbList = ListMakerDevices();
    if (!stopping)
        emit sigUSBListChanged(type, usbList);
}

// Runs lsusb; waits for it at most 30 s, and less when the thread is asked to stop.
QStringList USBHotplugThread::ListMakerDevices()
{
    QProcess lsusb;
    lsusb.start("lsusb", QStringList());
    QElapsedTimer waited;
    waited.start();
    while (!lsusb.waitForFinished(lsusbSliceMs)) {
        if (lsusb.state() == QProcess::NotRunning || stopping || waited.elapsed() >= lsusbWaitMs)
            break;
    }
    if (lsusb.state() != QProcess::NotRunning) {
        lsusb.kill();
        lsusb.waitForFinished(-1);
    }
    return ParseUsbList(lsusb.readAllStandardOutput());
}
