/*
 * Handles scan output paths on the service object: it creates the output folder, names the next
 * output file from the configured path, prefix and counter, and deletes earlier outputs.
 */
#include "websocketoperation.h"

#include "serviceconfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool WebSocketOperation::CreateMultiDir(const QString &path)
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

QString WebSocketOperation::GetScanFile(const QString &suffix) const
{
    // With startNumber 7, numberWidth 4, ImgPath "/home/u/scan" and Prefix "img" this gives
    // "/home/u/scan/img0007.pdf"; a number wider than numberWidth is kept whole.
    const QString number = QString::number(startNumber).rightJustified(numberWidth, '0');
    return config->ImgPath + "/" + config->Prefix + number + "." + suffix;
}

void WebSocketOperation::RemoveScanOutputs(const QString &folder)
{
    static const QStringList suffixes = {"jpg", "png", "pnm", "tiff", "pdf"};
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (suffixes.contains(entry.suffix().toLower()))
            QFile::remove(entry.filePath());
    }
}
