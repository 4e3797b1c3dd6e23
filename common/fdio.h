#pragma once
// Reading from a file descriptor without losing bytes to short reads or signals.

#include <QtGlobal>

// Reads exactly size bytes from fd into data, going on after short reads and EINTR. False on
// a read error or when the file ends first.
bool ReadFull(int fd, char *data, qint64 size);
