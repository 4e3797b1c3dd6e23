#include "websocketoperation.h"

void WebSocketOperation::ScanImage(const QString &scannerName)
{
    // No scanner can be opened without the SANE frontend: every name is unselectable for now.
    Q_UNUSED(scannerName);
    SendCode(1004);
    Rule::instance()->SetStatus(false);
}
