#include "terminationsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr int handledSignals[] = {SIGTERM, SIGINT};

// Write end of the socket pair; set before the handlers are installed, -1 after removal.
volatile sig_atomic_t writeFd = -1;

void onSignal(int signalNumber)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    if (writeFd >= 0) {
        // A full pair already holds a wake-up; dropping this one loses nothing.
        [[maybe_unused]] const ssize_t written = write(writeFd, &number, 1);
    }
    errno = saved;
}
} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        fds[0] = fds[1] = -1;
        return;
    }
    writeFd = fds[1];
    notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::ReadPending);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : handledSignals)
        sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    for (int number : handledSignals)
        signal(number, SIG_DFL);
    writeFd = -1;
    delete notifier;
    for (int fd : fds) {
        if (fd >= 0)
            close(fd);
    }
}

void TerminationSignals::ReadPending()
{
    unsigned char number = 0;
    while (read(fds[0], &number, 1) == 1)
        emit received(number);
}
