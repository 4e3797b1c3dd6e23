#pragma once

#include "retmsg.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <map>

// The files korvexd wrote for its clients (page files, per-page PDFs, job documents): the
// only files CBASE64 and CPREVIEW hand out. Each entry keeps the path, the file's device and
// inode, and its size and modification time when written (a file made anew may get a freed
// inode number again; its time tells it apart). The index lives in a file of the settings
// folder, one line per file appended as files are written, so it survives restarts; it keeps
// the newest maxEntries files. Safe from any thread.
class WrittenFiles
{
public:
    static constexpr int maxEntries = 100000;
    // Larger files are refused rather than read whole into memory.
    static constexpr qint64 maxServedBytes = 256LL * 1024 * 1024;

    // Loads the index file (a missing one is an empty index); keeps the newest bound files.
    explicit WrittenFiles(const QString &indexPath, int bound = maxEntries);

    // Records a file just written; false when path is not a regular file (a link included).
    bool Add(const QString &path);
    // The bytes of a recorded file that is still the one written: Base64Done, or
    // PathNotPermitted (not recorded, replaced or changed, not a regular file, too large,
    // unreadable),
    // or PathMissing (recorded but gone; the entry is dropped). Never follows a link and
    // never blocks on a FIFO or device.
    ReplyCode Read(const QString &path, QByteArray &bytes);
    // The same checks without reading and without the size bound: Base64Done with fd open on
    // the file (the caller closes it) and size its length as checked, else Read's failures.
    ReplyCode Open(const QString &path, int &fd, qint64 &size);

    int Size() const;

private:
    struct Entry {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modified = 0; // nanoseconds since the epoch
        quint64 serial = 0;  // order of recording, oldest first
    };

    void Load();
    void Insert(const QString &path, Entry entry);
    void Drop(const QString &path);
    void Append(const QString &path, const Entry &entry);
    static QByteArray Line(const QString &path, const Entry &entry);
    void Rewrite();

    mutable QMutex mutex;
    QString indexPath;
    int bound;
    QHash<QString, Entry> entries;
    std::map<quint64, QString> bySerial;
    quint64 nextSerial = 0;
    int linesInFile = 0;
    // The file ends in a line cut short (a crash while appending): the next line starts anew.
    bool lastLineCut = false;
};
