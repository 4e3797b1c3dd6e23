/*
 * Each output file is created new as "<name>.part", written through a stdio stream, then either
 * renamed by commit or unlinked by discard. The readable path reopens the new file read-write and
 * checks that it is still the same file.
 */
#include "pagefile.h"

#include "newfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// lstat does not follow links, so a dangling link or any other kind of entry counts as taken.
bool exists(const QByteArray &path)
{
    struct stat st;
    return lstat(path.constData(), &st) == 0;
}

// Opens the file just created at path once more, for reading and writing, and makes sure it
// is still the same file.
int reopen_read_write(const char *path, int created)
{
    const int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    struct stat a, b;
    if (fd >= 0 && fstat(created, &a) == 0 && fstat(fd, &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        return fd;
    if (fd >= 0)
        close(fd);
    errno = EEXIST;
    return -1;
}
} // namespace

bool PageFile::isFree(const QByteArray &name)
{
    return !exists(name) && !exists(name + ".part");
}

bool PageFile::create(const QByteArray &name, bool readable)
{
    discard();
    const QByteArray part = name + ".part";
    if (!readable) {
        file = CreateNewFileStream(part.constData());
    } else {
        const int created = CreateNewFile(part.constData());
        if (created < 0)
            return false;
        // The reopen goes through the path again, and its device and inode check rejects a file
        // swapped in after creation; the first descriptor is closed either way.
        const int fd = reopen_read_write(part.constData(), created);
        ::close(created);
        file = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
        if (!file) {
            // errno is kept across close and unlink so the caller sees the error of the step that
            // failed.
            const int saved = errno;
            if (fd >= 0)
                ::close(fd);
            unlink(part.constData());
            errno = saved;
        }
    }
    if (!file)
        return false;
    finalName = name;
    aside = part;
    return true;
}

bool PageFile::close()
{
    if (!file)
        return true;
    const bool ok = fclose(file) == 0;
    file = nullptr;
    return ok;
}

bool PageFile::commit(const QByteArray &name)
{
    if (!RenameNoReplace(aside.constData(), name.constData()))
        return false;
    finalName = name;
    // Clearing aside keeps discard, and so the destructor, from unlinking the file just committed.
    aside.clear();
    return true;
}

void PageFile::discard()
{
    close();
    if (!aside.isEmpty())
        unlink(aside.constData());
    aside.clear();
}
