#include "terminationsignals.h"
#include "websocketoperation.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    TerminationSignals::BlockInAllThreads();
    // Every thread runs Qt's own event loop rather than a GLib main context. A Qt 5 thread is
    // detached: its thread-specific data is freed after QThread::wait() has returned, and GLib's
    // per-thread dispatch record was then at times freed twice while the process was ending.
    qputenv("QT_NO_GLIB", "1");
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
