#include "terminationsignals.h"
#include "websocketoperation.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    TerminationSignals::BlockInAllThreads();
    QCoreApplication app(argc, argv);
    // Watched from the start: a SIGTERM during start-up is acted on once the event loop runs.
    TerminationSignals termination;
    WebSocketOperation operation;
    QObject::connect(&termination, &TerminationSignals::received, &operation,
                     &WebSocketOperation::Shutdown);
    if (!operation.Load())
        return 1;
    return app.exec();
}
