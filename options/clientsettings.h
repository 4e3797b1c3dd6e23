#pragma once

#include <QHash>
#include <QString>

#include <optional>

// The custom settings of a CSCAN (one JSON object of string values), taken apart once: the
// keys that configure the scan job, and every other key as a scanner option setting.
struct ClientSettings {
    // Job keys; a key the client did not send stays unset. Values are the JSON strings' text
    // (empty for other JSON types); "filepath" and "fileprefix" keep an embedded NUL, the
    // others count such a text as empty.
    std::optional<QString> filePath;
    std::optional<QString> filePrefix;
    std::optional<QString> fileType;
    std::optional<QString> scanCount;
    std::optional<QString> scanMinCountSize;
    std::optional<QString> deleteFilesBeforeScan;
    std::optional<QString> showBase64;
    std::optional<QString> pageReplies;
    // Every other key with its text, whether or not a scanner has an option of that name.
    QHash<QString, QString> options;

    // Empty settings when the text is not a JSON object.
    static ClientSettings Parse(const QString &json);
    // True for the keys that configure the job rather than the scanner.
    static bool IsJobKey(const QString &key);
    // Output format name for a "filetype" text: "tiff", "pnm", "jpg", "png", "pdf", "mulpdf" or
    // "multiff" for 1 to 7; "tiff" for anything else.
    static QString ImageFormatOf(const QString &fileType);
};
