/*
 * Gives each hotplug test a USBHotplugThread that reads from one end of a Unix datagram socket
 * pair, while the other end is kept for sending crafted uevents. A temporary directory becomes the
 * whole PATH, so a generated lsusb stub answers the listener's device query. Reports emitted by
 * any watched listener are queued to this object's thread and appended to reports. The constructor
 * installs an lsusb that prints nothing, so a test starts with an empty device list unless it
 * replaces the stub.
 */
#include "hotplugfixture.h"

#include <QFile>
#include <QtTest>

#include <sys/socket.h>
#include <unistd.h>

HotplugFixture::HotplugFixture()
{
    int pair[2];
    // SOCK_DGRAM keeps message boundaries, so each Send reaches the listener as one datagram, as a
    // netlink uevent would.
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0)
        qFatal("socketpair failed");
    sender = pair[0];
    thread.reset(USBHotplugThread::FromDescriptor(pair[1]));
    Watch(thread.get());
    // Only the stub may answer to the name lsusb, whatever the machine has installed.
    qputenv("PATH", QFile::encodeName(dir.path()));
    PrintFromLsusb("");
}

HotplugFixture::~HotplugFixture()
{
    thread.reset();
    close(sender);
}

void HotplugFixture::WriteLsusb(const QByteArray &body)
{
    QFile stub(Path("lsusb"));
    if (!stub.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write the lsusb stub");
    stub.write("#!/bin/sh\n" + body + "\n");
    // Without the owner execute bit the stub could not be run under the name lsusb.
    stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void HotplugFixture::PrintFromLsusb(const QByteArray &output)
{
    QFile text(Path("lsusb.out"));
    if (!text.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write the lsusb output");
    text.write(output);
    // The text goes through a file and cat instead of being inlined in the script, so any bytes,
    // quotes and NULs included, reach the listener unchanged.
    WriteLsusb("exec /bin/cat '" + QFile::encodeName(text.fileName()) + "'");
}

void HotplugFixture::RemoveLsusb()
{
    QFile::remove(Path("lsusb"));
}

bool HotplugFixture::Send(const QByteArray &datagram)
{
    // Any short count is treated as failure; a datagram either goes out whole or not at all.
    return send(sender, datagram.constData(), datagram.size(), 0) == datagram.size();
}

void HotplugFixture::Watch(USBHotplugThread *listener)
{
    connect(
        listener, &USBHotplugThread::sigUSBListChanged, this,
        [this](int type, const QStringList &usbList) {
            reports.append({type, usbList});
        },
        Qt::QueuedConnection);
}

QString HotplugFixture::Path(const QString &name) const
{
    return dir.filePath(name);
}

QByteArray Uevent(const QByteArray &header, const QList<QByteArray> &entries)
{
    QByteArray datagram = header;
    // The header gets its own NUL, so the first entry starts after a terminator as in a kernel
    // uevent.
    datagram.append('\0');
    for (const QByteArray &entry : entries)
        datagram.append(entry).append('\0');
    return datagram;
}

QByteArray MakerInterfaceEvent(const QByteArray &action, int interfaceNumber)
{
    const QByteArray path =
        "/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1." + QByteArray::number(interfaceNumber);
    // Interface number n yields the path suffix 1-4:1.n and a MODALIAS ending in0n; for n = 1 that
    // is 1-4:1.1 and in01, so events for different interfaces differ only there.
    return Uevent(action + "@" + path,
                  {"ACTION=" + action, "DEVPATH=" + path, "SUBSYSTEM=usb", "DEVTYPE=usb_interface",
                   "PRODUCT=d2a/11/100", "TYPE=0/0/0", "INTERFACE=255/255/255",
                   "MODALIAS=usb:v0D2Ap0011d0100dc00dsc00dp00icFFiscFFipFFin0" +
                       QByteArray::number(interfaceNumber),
                   "SEQNUM=4711"});
}
