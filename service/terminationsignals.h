#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a signal on the thread that created this object. The two
// signals are blocked in every thread and read from a signalfd that the event loop watches:
// a handler could be undone by any driver that resets the process's signal dispositions
// (SANE backends do so in their reader threads), a blocked signal read from a signalfd cannot.
// Child processes (lsb_release, lsusb) inherit the blocked mask; the service ends them with
// SIGKILL where it has to.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    // Blocks SIGTERM and SIGINT in the calling thread and so in every thread started after it:
    // called first thing in main, before any thread exists.
    static void BlockInAllThreads();

    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    void ReadPending();

    int fd = -1;
    QSocketNotifier *notifier = nullptr;
};
