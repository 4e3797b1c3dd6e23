/*
 * Blocks SIGTERM and SIGINT, then reads them from a nonblocking signalfd that a QSocketNotifier
 * watches. Each signal read is emitted as received with its number, on the event loop of the
 * creating thread.
 */
#include "terminationsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace
{
sigset_t terminationSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}
} // namespace

void TerminationSignals::BlockInAllThreads()
{
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    BlockInAllThreads();
    const sigset_t set = terminationSet();
    fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    // If signalfd fails, the signals stay blocked and none is ever reported.
    if (fd < 0)
        return;
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::ReadPending);
}

TerminationSignals::~TerminationSignals()
{
    delete notifier;
    if (fd >= 0)
        close(fd);
}

void TerminationSignals::ReadPending()
{
    signalfd_siginfo info;
    // The read loop drains every queued signal on one wake-up; the nonblocking read ends it once
    // the queue is empty.
    while (read(fd, &info, sizeof info) == ssize_t(sizeof info))
        emit received(int(info.ssi_signo));
}
