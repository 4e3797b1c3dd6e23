#pragma once

#include <cstdio>
#include <sys/types.h>

// Creating output files safely: a file korvexd writes is always a new file (never an
// existing name, never through a link, never a FIFO or device that could block), and a
// finished file takes its final name only when that name is still free.

// Opens path for writing as a new regular file (O_CREAT | O_EXCL | O_NOFOLLOW, close-on-exec).
// Returns the descriptor, or -1 with errno set (EEXIST when anything already has that name).
int CreateNewFile(const char *path, mode_t mode = 0644);

// The same as a stdio stream opened for binary writing; nullptr with errno set on failure.
FILE *CreateNewFileStream(const char *path, mode_t mode = 0644);

// Renames from to to only when to does not exist yet (never replaces a file or follows a
// link at to). False with errno set (EEXIST when to is taken).
bool RenameNoReplace(const char *from, const char *to);
