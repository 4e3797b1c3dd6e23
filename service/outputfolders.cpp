#include "outputfolders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace OutputFolders
{

bool CreateMultiDir(const QString &path)
{
    if (QDir(path).exists())
        return true;
    // Every level is rooted at "/", so a relative text names a folder below the root.
    QString level;
    for (const QString &part : path.split('/', Qt::SkipEmptyParts)) {
        level += "/" + part;
        if (!QDir(level).exists() && !QDir().mkpath(level))
            return false;
    }
    return QDir(level.isEmpty() ? QStringLiteral("/") : level).exists();
}

void RemoveFiles(const QString &folder)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isDir())
            QFile::remove(entry.filePath());
    }
}

void ClearDirectory(const QString &folder)
{
    if (folder.isEmpty())
        return;
    QDirIterator it(folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        RemoveFiles(it.next());
    RemoveFiles(folder);
}

void RemoveScanOutputs(const QString &folder)
{
    static const QStringList suffixes = {"jpg", "png", "pnm", "tiff", "pdf"};
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (suffixes.contains(entry.suffix().toLower()))
            QFile::remove(entry.filePath());
    }
}

} // namespace OutputFolders
