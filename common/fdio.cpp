/*
 * Loops over read and write until the whole buffer has moved, retrying after a signal
 * interruption.
 */
#include "fdio.h"

#include <cerrno>
#include <unistd.h>

bool ReadFull(int fd, char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = read(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero from read is end of file before size bytes arrived; zero from write also ends the
        // loop instead of spinning.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool WriteAll(int fd, const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
