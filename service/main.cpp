#include "terminationsignals.h"
#include "websocketoperation.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Handlers first: a SIGTERM during start-up is acted on once the event loop runs.
    TerminationSignals termination;
    WebSocketOperation operation;
    QObject::connect(&termination, &TerminationSignals::received, &operation,
                     &WebSocketOperation::Shutdown);
    if (!operation.Load())
        return 1;
    return app.exec();
}
