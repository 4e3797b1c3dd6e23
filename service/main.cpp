#include "websocketoperation.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    WebSocketOperation operation;
    if (!operation.Load())
        return 1;
    return app.exec();
}
