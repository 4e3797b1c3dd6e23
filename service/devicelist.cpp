#include "websocketoperation.h"

#include "optionfamily.h"
#include "sanescan.h"

#include <QMutexLocker>

// Lists the devices and keeps the supported ones in SANE order; false when SANE found nothing.
// The new list is built aside and swapped in whole: until then the greeting and CDEV see the
// previous one, not an empty list while SANE takes its time.
bool WebSocketOperation::EnumerateDevices()
{
    QVector<QString> names;
    lastStatus = scanner->GetDeviceList(names);
    QVector<QString> kept;
    const bool found = lastStatus != SaneStatus::NoDevice && !names.isEmpty();
    if (found) {
        for (const QString &name : qAsConst(names)) {
            if (OptionFamily::IsSupported(name))
                kept.append(name);
        }
    }
    if (!found) {
        // No scanner: the options read for the previous list go with it.
        scannerOptionsCache.clear();
        scannerOption.SetAllScannerOptions({});
    }
    QMutexLocker lock(&devicesMutex);
    devices.swap(kept);
    return found;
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
        SendMsg(devices.isEmpty() ? RetMsg::failure(ReplyCode::NoScanner)
                                  : RetMsg::devices("SDEV", devices));
    } catch (...) {
        SendMsg(RetMsg::failure(ReplyCode::DeviceListFailed));
    }
}

// Reads every listed scanner's options; the first scanner that cannot be opened ends the
// reading. The options read so far replace the previous ones in one step at the end.
void WebSocketOperation::GetAllScannerWithOptions()
{
    QHash<QString, QHash<QString, Opt_Result>> read;
    for (const QString &name : qAsConst(devices)) {
        lastStatus = scanner->OpenDevice(name);
        if (lastStatus != SaneStatus::Good)
            break;
        const QHash<QString, Opt_Result> options = scanner->GetAllOptions();
        scanner->CloseDevice();
        read.insert(name, options);
    }
    scannerOptionsCache.swap(read);
}

void WebSocketOperation::LoadAllScannersOptions()
{
    GetAllScannerWithOptions();
    scannerOption.SetAllScannerOptions(scannerOptionsCache);
}

// COPT: the options of a scanner read at the last enumeration, else read live.
void WebSocketOperation::GetScanOptions(const QString &scannerName)
{
    if (scannerName.isEmpty()) {
        SendMsg(RetMsg::failure(ReplyCode::NoScannerSelected));
        return;
    }
    try {
        currentOptions.clear();
        if (scannerOptionsCache.contains(scannerName)) {
            currentOptions = scannerOptionsCache.value(scannerName);
        } else {
            lastStatus = scanner->OpenDevice(scannerName);
            if (lastStatus != SaneStatus::Good) {
                SendMsg(RetMsg::status(lastStatus));
                return;
            }
            currentOptions = scanner->GetAllOptions();
            scanner->CloseDevice();
        }
        SendMsg(RetMsg::options(scannerOption.WriteJson(currentOptions)));
    } catch (...) {
        SendMsg(RetMsg::failure(ReplyCode::OptionsFailed));
    }
}
