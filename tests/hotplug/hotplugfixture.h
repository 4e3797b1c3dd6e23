#pragma once

#include "usbhotplugthread.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// One report of the listener as the main thread receives it.
struct HotplugReport {
    int type;
    QStringList usbList;
};

// A listener on one end of a datagram socket pair, with an lsusb stub alone on PATH and the
// reports it delivers to the main thread.
class HotplugFixture : public QObject
{
    Q_OBJECT

public:
    HotplugFixture();
    ~HotplugFixture() override;

    // Replaces the lsusb stub with a shell script of the given body.
    void WriteLsusb(const QByteArray &body);
    // Makes lsusb print exactly the given text.
    void PrintFromLsusb(const QByteArray &output);
    void RemoveLsusb();
    // Sends one datagram to the listener's socket; false when the send failed.
    bool Send(const QByteArray &datagram);
    // Collects the reports of another listener as well.
    void Watch(USBHotplugThread *listener);
    QString Path(const QString &name) const;

    std::unique_ptr<USBHotplugThread> thread;
    QList<HotplugReport> reports;

private:
    QTemporaryDir dir;
    int sender = -1;
};

// A uevent datagram: the header, then NUL-terminated key=value entries.
QByteArray Uevent(const QByteArray &header, const QList<QByteArray> &entries);
// The uevent of one interface of the maker's scanner ("add" or "remove").
QByteArray MakerInterfaceEvent(const QByteArray &action, int interfaceNumber = 0);
