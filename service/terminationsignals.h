#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a signal on the thread that created this object: the handler
// only writes the signal number into a socket pair that the event loop watches.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    // Restores the default handlers.
    ~TerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    void ReadPending();

    int fds[2] = {-1, -1};
    QSocketNotifier *notifier = nullptr;
};
