#include "websocketoperation.h"

#include "sanescan.h"

void WebSocketOperation::GetDeviceListOnLoad()
{
    devices.clear();
    scannerOptionsCache.clear();
    QVector<QString> names;
    scanner->GetDeviceList(names);
    for (const QString &name : qAsConst(names)) {
        if (name.startsWith("dudiv") || name.startsWith("vuvud") || name.startsWith("kzmss:QV210"))
            devices.append(name);
    }
}

void WebSocketOperation::GetDeviceList()
{
    GetDeviceListOnLoad();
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
}
