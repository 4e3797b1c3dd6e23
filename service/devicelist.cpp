#include "websocketoperation.h"

#include "optionfamily.h"
#include "sanescan.h"

#include <QMutexLocker>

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
    if (lastStatus == SaneStatus::NoDevice || names.isEmpty())
        return false;
    QVector<QString> kept;
    for (const QString &name : qAsConst(names)) {
        if (OptionFamily::IsSupported(name))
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
        SendMsg(devices.isEmpty() ? RetMsg::failure(ReplyCode::NoScanner)
                                  : RetMsg::devices("SDEV", devices));
    } catch (...) {
        SendMsg(RetMsg::failure(ReplyCode::DeviceListFailed));
        Rule::instance()->SetStatus(false);
    }
}

// Reads every listed scanner's options; the first scanner that cannot be opened ends the reading.
void WebSocketOperation::GetAllScannerWithOptions()
{
    for (const QString &name : qAsConst(devices)) {
        lastStatus = scanner->OpenDevice(name);
        if (lastStatus != SaneStatus::Good)
            return;
        const QHash<QString, Opt_Result> options = scanner->GetAllOptions();
        scanner->CloseDevice();
        scannerOptionsCache.insert(name, options);
    }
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
        Rule::instance()->SetStatus(false);
    }
}
