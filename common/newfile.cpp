/*
 * Creates files only under new names, never through a link, and moves a finished file only onto a
 * free name.
 */
#include "newfile.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

int CreateNewFile(const char *path, mode_t mode)
{
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

FILE *CreateNewFileStream(const char *path, mode_t mode)
{
    const int fd = CreateNewFile(path, mode);
    if (fd < 0)
        return nullptr;
    FILE *stream = fdopen(fd, "wb");
    if (!stream) {
        // Saving errno keeps fdopen's error for the caller after the empty new file is closed and
        // removed.
        const int saved = errno;
        close(fd);
        unlink(path);
        errno = saved;
    }
    return stream;
}

bool RenameNoReplace(const char *from, const char *to)
{
    if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    // Only EINVAL or ENOSYS, meaning renameat2 with this flag is not supported, falls back to link
    // and unlink.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without renameat2 flags: a hard link fails on an existing name the same way.
    if (link(from, to) != 0)
        return false;
    unlink(from);
    return true;
}
