#include "websocketoperation.h"

#include "sanescan.h"

// The first steps of a scan job: the client's option settings are ordered for the scanner's
// family and applied to the opened device. Scanning the pages is still to come.
void WebSocketOperation::ScanImage(const QString &scannerName)
{
    if (scannerName.isEmpty()) {
        SendCode(1004);
        return;
    }
    scannerOption.SetCurrentOptionNames(scannerName);
    const QHash<QString, QString> settings = scannerOption.GetOptionFromJson(customScanJson);
    SaveScanConfig();
    lastStatus = scanner->OpenDevice(scannerName);
    if (lastStatus != 0) {
        RetMsg failure;
        failure.Code = lastStatus;
        failure.Msg = GetScanStatusMsg(lastStatus);
        SendMsg(failure);
        return;
    }
    SetScanOptionsFromClient(scannerOption.OrganizeOptions(scannerName, settings));
    scanner->CloseDevice();
}
