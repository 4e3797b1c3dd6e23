#include "websocketoperation.h"

#include "usbhotplugthread.h"

void WebSocketOperation::EnableUsbDetect()
{
    connect(hotplugThread, &USBHotplugThread::sigUSBListChanged, this,
            &WebSocketOperation::OnUsbListChanged);
}

void WebSocketOperation::DisableUsbDetect()
{
    hotplugThread->disconnect();
}

// A plugged or removed scanner: enumerate and tell the client, unless a command is running.
// The enumeration holds the busy flag like a command thread does, so no command enumerates or
// opens meanwhile and no close can release it.
void WebSocketOperation::OnUsbListChanged(int type, const QStringList &usbList)
{
    Q_UNUSED(usbList);
    if (hotplugBusy)
        return;
    const Rule::Token token = Rule::instance()->TryAcquire();
    if (token == 0)
        return;
    // The flag is free only once a command's thread has ended; this is a second guard.
    if (runningCommands.load() == 0)
        StartUsbDetect(type);
    Rule::instance()->Release(token);
}

void WebSocketOperation::StartUsbDetect(int type)
{
    Q_UNUSED(type);
    hotplugBusy = true;
    RetMsg reply;
    try {
        if (EnumerateDevices() && !devices.isEmpty()) {
            LoadAllScannersOptions();
            SelectFirstDevice();
            reply = RetMsg::devices("SDEVPLUG", devices);
        } else {
            reply = RetMsg::of(ReplyCode::NoScanner, "SDEVPLUG");
        }
    } catch (...) {
        reply = RetMsg::of(ReplyCode::DeviceListFailed, "SDEVPLUG");
    }
    SendMsg(reply);
    hotplugBusy = false;
}
