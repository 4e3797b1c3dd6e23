#pragma once
// Reading and writing a file descriptor without losing bytes to short transfers or signals.

#include <QtGlobal>

// Reads exactly size bytes from fd into data, going on after short reads and EINTR. False on
// a read error or when the file ends first.
bool ReadFull(int fd, char *data, qint64 size);
// Writes all size bytes of data to fd, going on after short writes and EINTR. False on an error.
bool WriteAll(int fd, const char *data, qint64 size);
