#include "websocketoperation.h"

#include "sanescan.h"

#include <QMutexLocker>

namespace
{
// SANE name prefixes of the maker's backends, the only scanners offered to the client.
const char *const supportedPrefixes[] = {"dudiv", "vuvud", "kzmss:QV210"};

bool isSupported(const QString &name)
{
    for (const char *prefix : supportedPrefixes) {
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}
} // namespace

// Lists the devices and keeps the supported ones in SANE order; false when SANE found nothing.
bool WebSocketOperation::EnumerateDevices()
{
    {
        QMutexLocker lock(&devicesMutex);
        devices.clear();
    }
    scannerOptionsCache.clear();
    scannerOption.SetAllScannerOptions({});

    QVector<QString> names;
    lastStatus = scanner->GetDeviceList(names);
    if (lastStatus == 12 || names.isEmpty())
        return false;
    QVector<QString> kept;
    for (const QString &name : qAsConst(names)) {
        if (isSupported(name))
            kept.append(name);
    }
    QMutexLocker lock(&devicesMutex);
    devices = kept;
    return true;
}

void WebSocketOperation::SelectFirstDevice()
{
    if (!devices.isEmpty())
        currentScanner = devices.first();
}

void WebSocketOperation::GetDeviceListOnLoad()
{
    try {
        if (!EnumerateDevices())
            return;
        LoadAllScannersOptions();
        SelectFirstDevice();
    } catch (...) {
        // The first list is best effort; CDEV and hotplug events enumerate again.
    }
}

void WebSocketOperation::GetDeviceList()
{
    try {
        if (EnumerateDevices()) {
            LoadAllScannersOptions();
            SelectFirstDevice();
        }
        if (devices.isEmpty()) {
            SendCode(1003);
            return;
        }
        RetMsg reply;
        reply.Cmd = "SDEV";
        reply.Code = 2005;
        reply.Msg = GetCustomMsg(2005);
        reply.Data = WriteDevicesJson(devices);
        reply.DataType = RetMsgJSONDATA;
        SendMsg(reply);
    } catch (...) {
        SendCode(1001);
        Rule::instance()->SetStatus(false);
    }
}
