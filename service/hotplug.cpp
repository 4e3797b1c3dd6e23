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
// The busy flag is taken for the enumeration so no command enumerates or opens meanwhile.
void WebSocketOperation::OnUsbListChanged(int type, const QStringList &usbList)
{
    Q_UNUSED(usbList);
    if (hotplugBusy)
        return;
    if (!Rule::instance()->TrySetStatus())
        return;
    // A command whose client left may still be ending on its thread.
    if (runningCommands.load() == 0)
        StartUsbDetect(type);
    Rule::instance()->SetStatus(false);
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
