#include "websocketoperation.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

void WebSocketOperation::RemoveFiles(const QString &folder)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isDir())
            QFile::remove(entry.filePath());
    }
}

void WebSocketOperation::ClearDirectory(const QString &folder)
{
    if (folder.isEmpty())
        return;
    QDirIterator it(folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        RemoveFiles(it.next());
    RemoveFiles(folder);
}
