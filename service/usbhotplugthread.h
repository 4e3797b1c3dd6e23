#pragma once

#include <QByteArray>
#include <QStringList>
#include <QThread>

#include <atomic>

// Listens to the kernel's device events and reports the maker's USB devices whenever one of
// the maker's USB interfaces is added or removed.
class USBHotplugThread : public QThread
{
    Q_OBJECT

public:
    // Opens the kernel uevent socket; on failure the thread idles until it is stopped.
    explicit USBHotplugThread(QObject *parent = nullptr);
    // Listens on an already open datagram descriptor instead, and owns it (-1: no socket).
    static USBHotplugThread *FromDescriptor(int descriptor, QObject *parent = nullptr);
    // Stops the loop and waits for it before the thread object goes away.
    ~USBHotplugThread() override;

    // Opens and binds the uevent socket; -1 with a diagnostic on standard output on failure.
    static int init_hotplug_sock();
    // Drops every datagram already waiting on the socket, without blocking.
    void ClearBuffer();
    // Wakes the loop, lets it end and waits until the thread has finished.
    void Stop();

    // 1 for a qualifying "add" event, 2 for a qualifying "remove" event, 0 for anything else.
    static int EventType(const QByteArray &event);
    // The product ids of the maker's devices in the output of lsusb.
    static QStringList ParseUsbList(const QByteArray &lsusbOutput);

signals:
    void sigUSBListChanged(int type, QStringList usbList);

protected:
    void run() override;

private:
    USBHotplugThread(int descriptor, QObject *parent);
    void HandleDatagram(int descriptor);
    QStringList ListMakerDevices();

    int socket = -1;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
};
