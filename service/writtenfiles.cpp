/*
 * Keeps a bounded record of the files the service wrote, and serves a file only while it is still
 * the same one. Each file is keyed by its cleaned absolute path and holds its device, inode, size
 * and modification time. The record lives in memory and in an index file that is reloaded at
 * construction, appended to on each Add and rewritten once it has grown too long. Open yields a
 * descriptor only when the opened file matches what Add recorded, and Read builds on Open.
 */
#include "writtenfiles.h"

#include "fdio.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The form paths are compared in: absolute paths as written, "." and ".." and doubled "/"
// resolved textually. Relative paths never name a written file.
QString key(const QString &path)
{
    return QDir::isAbsolutePath(path) ? QDir::cleanPath(path) : QString();
}

qint64 modifiedOf(const struct stat &info)
{
    // Nanoseconds since the epoch: 5 s and 7 ns give 5000000007, so any change within a second
    // still differs.
    return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}
} // namespace

WrittenFiles::WrittenFiles(const QString &indexPath, int bound) : indexPath(indexPath), bound(bound)
{
    Load();
}

void WrittenFiles::Load()
{
    QFile file(indexPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    while (!file.atEnd()) {
        const QByteArray text = file.readLine();
        // Every line counts, unreadable ones too, because Append uses this count to decide when to
        // rewrite the file.
        ++linesInFile;
        lastLineCut = !text.endsWith('\n');
        const QList<QByteArray> fields = text.trimmed().split(' ');
        bool ok[4] = {false, false, false, false};
        if (fields.size() != 5 || !text.endsWith('\n'))
            continue; // a line cut short by a crash
        Entry entry;
        entry.device = fields[0].toULongLong(&ok[0]);
        entry.inode = fields[1].toULongLong(&ok[1]);
        entry.size = fields[2].toLongLong(&ok[2]);
        entry.modified = fields[3].toLongLong(&ok[3]);
        const QString path = key(QFile::decodeName(QByteArray::fromPercentEncoding(fields[4])));
        // A later line for the same path replaces the earlier one and takes a newer serial.
        if (ok[0] && ok[1] && ok[2] && ok[3] && !path.isEmpty())
            Insert(path, entry);
    }
}

bool WrittenFiles::Add(const QString &path)
{
    const QString name = key(path);
    struct stat info {
    };
    // Uses lstat, so a symbolic link fails S_ISREG and is never recorded.
    if (name.isEmpty() || lstat(QFile::encodeName(name).constData(), &info) != 0 ||
        !S_ISREG(info.st_mode))
        return false;
    Entry entry;
    entry.device = info.st_dev;
    entry.inode = info.st_ino;
    entry.size = info.st_size;
    entry.modified = modifiedOf(info);
    // The lock covers both memory and file, so index lines are appended in serial order.
    QMutexLocker lock(&mutex);
    Insert(name, entry);
    Append(name, entry);
    return true;
}

ReplyCode WrittenFiles::Read(const QString &path, QByteArray &bytes)
{
    int fd = -1;
    qint64 size = 0;
    ReplyCode code = Open(path, fd, size);
    if (code != ReplyCode::Base64Done)
        return code;
    code = ReplyCode::PathNotPermitted;
    // A file over maxServedBytes gives PathNotPermitted, but its descriptor is still closed below.
    if (size <= maxServedBytes) {
        QByteArray data;
        data.resize(int(size));
        qint64 done = 0;
        bool failed = false;
        while (done < data.size()) {
            const ssize_t n = read(fd, data.data() + done, size_t(data.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failed = true;
                break;
            }
            // End of file before the expected size means the file shrank; data is cut to the bytes
            // actually read.
            if (n == 0)
                break;
            done += n;
        }
        if (!failed) {
            data.truncate(int(done));
            bytes = data;
            code = ReplyCode::Base64Done;
        }
    }
    close(fd);
    return code;
}

ReplyCode WrittenFiles::Open(const QString &path, int &fd, qint64 &size)
{
    fd = -1;
    const QString name = key(path);
    Entry entry;
    {
        QMutexLocker lock(&mutex);
        const auto found = entries.constFind(name);
        if (name.isEmpty() || found == entries.constEnd())
            return ReplyCode::PathNotPermitted;
        entry = found.value();
    }
    // The descriptor is what is checked, not the path, so nothing can be swapped in between.
    const int opened = open(QFile::encodeName(name).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) {
        // Only a vanished file (ENOENT, ENOTDIR) drops its entry and gives PathMissing. Other
        // errors, such as O_NOFOLLOW meeting a link, give PathNotPermitted and keep the entry.
        if (errno != ENOENT && errno != ENOTDIR)
            return ReplyCode::PathNotPermitted;
        QMutexLocker lock(&mutex);
        Drop(name);
        return ReplyCode::PathMissing;
    }
    struct stat info {
    };
    // A file changed since Add (another inode, size or time) is refused, and its entry stays.
    if (fstat(opened, &info) != 0 || !S_ISREG(info.st_mode) ||
        quint64(info.st_dev) != entry.device || quint64(info.st_ino) != entry.inode ||
        modifiedOf(info) != entry.modified || info.st_size != entry.size) {
        close(opened);
        return ReplyCode::PathNotPermitted;
    }
    // The caller now owns fd and must close it, as Read does.
    fd = opened;
    size = info.st_size;
    return ReplyCode::Base64Done;
}

int WrittenFiles::Size() const
{
    QMutexLocker lock(&mutex);
    return entries.size();
}

void WrittenFiles::Insert(const QString &path, Entry entry)
{
    // Dropping first removes the old serial, so a re-added path is not evicted under its earlier
    // place.
    Drop(path);
    entry.serial = nextSerial++;
    entries.insert(path, entry);
    bySerial.emplace(entry.serial, path);
    // Evicts the lowest serials first: with bound 3, a fourth path removes the oldest of the
    // three.
    while (entries.size() > bound) {
        entries.remove(bySerial.begin()->second);
        bySerial.erase(bySerial.begin());
    }
}

void WrittenFiles::Drop(const QString &path)
{
    const auto found = entries.find(path);
    if (found == entries.end())
        return;
    bySerial.erase(found->serial);
    entries.erase(found);
}

void WrittenFiles::Append(const QString &path, const Entry &entry)
{
    // The file holds superseded and dropped lines too; it is rewritten from memory once it
    // has grown to twice the bound.
    if (linesInFile >= 2 * bound) {
        // The new entry is already in memory, so the rewrite includes it and no line is appended.
        Rewrite();
        return;
    }
    const int fd = open(QFile::encodeName(indexPath).constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const QByteArray line = (lastLineCut ? QByteArray("\n") : QByteArray()) + Line(path, entry);
    if (WriteAll(fd, line.constData(), line.size())) {
        ++linesInFile;
        lastLineCut = false;
    }
    close(fd);
}

void WrittenFiles::Rewrite()
{
    // QSaveFile replaces the index only on commit, so a failed rewrite leaves the old file whole.
    QSaveFile file(indexPath);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Writes in serial order, so Load gives the entries the same eviction order again.
    for (const auto &item : bySerial) {
        const Entry &entry = entries.value(item.second);
        file.write(Line(item.second, entry));
    }
    if (file.commit()) {
        linesInFile = int(bySerial.size());
        lastLineCut = false;
    }
}

// One index line: device, inode, size, modification time and the percent-encoded path (a
// name may hold a line break).
QByteArray WrittenFiles::Line(const QString &path, const Entry &entry)
{
    // Percent-encoding keeps "/" but encodes spaces, so Load's split on ' ' yields exactly five
    // fields.
    return QByteArray::number(entry.device) + ' ' + QByteArray::number(entry.inode) + ' ' +
           QByteArray::number(entry.size) + ' ' + QByteArray::number(entry.modified) + ' ' +
           QFile::encodeName(path).toPercentEncoding("/") + '\n';
}
