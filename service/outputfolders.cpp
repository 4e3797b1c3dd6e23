/*
 * Free functions that work on plain paths with QDir for the folder a scan job writes into.
 * ClearDirectory walks every sub-folder and hands each one to RemoveFiles. RemoveLeftovers also
 * uses RemoveFiles, to empty private folders before removing them.
 */
#include "outputfolders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace OutputFolders
{

bool CreateMultiDir(const QString &path)
{
    if (QDir(path).exists())
        return true;
    // Every level is rooted at "/", so a relative text names a folder below the root.
    QString level;
    // For "home/u/scans" the levels are "/home", "/home/u" and "/home/u/scans"; the final check
    // covers a text with no parts.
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
        // A link is removed as a link, even one to a folder, so nothing outside the folder is
        // deleted through it.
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
        // suffix() is the text after the last dot, so "page.Final.PDF" counts as pdf.
        if (suffixes.contains(entry.suffix().toLower()))
            QFile::remove(entry.filePath());
    }
}

int RemoveLeftovers(const QString &folder)
{
    // Matches "scan0007.jpg.part" but not "scan.jpg.part": a digit must come right before the
    // suffix.
    static const QRegularExpression unfinishedPage(QStringLiteral("^.*[0-9]\\.[A-Za-z]+\\.part$"));
    static const QRegularExpression privateFolder(QStringLiteral("^\\.korvex-[A-Za-z0-9]{6}$"));
    int removed = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink())
            continue;
        if (entry.isFile() && unfinishedPage.match(entry.fileName()).hasMatch()) {
            removed += QFile::remove(entry.filePath()) ? 1 : 0;
        } else if (entry.isDir() && privateFolder.match(entry.fileName()).hasMatch()) {
            RemoveFiles(entry.filePath());
            // RemoveFiles keeps sub-folders and rmdir fails on a folder that still holds any, so
            // only a folder that was fully emptied is counted.
            removed += QDir(folder).rmdir(entry.fileName()) ? 1 : 0;
        }
    }
    return removed;
}

} // namespace OutputFolders
