#include "websocketoperation.h"

void WebSocketOperation::GetDeviceListOnLoad()
{
    devices.clear();
    scannerOptionsCache.clear();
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
