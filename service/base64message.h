#pragma once

#include <QByteArray>
#include <QString>

// Replies that carry a whole file as Base64, built by streaming the file straight into the one
// message: no copy of the file and no second copy of the message is made on the way. The
// bytes are those the reply constructors of RetMsg make for the same file.
namespace Base64Message
{
// "SBASE64" with 2007 and the file's Base64 in lines of 76 characters. Reads size bytes from
// fd; false when they cannot all be read or the message would be too large to hold.
bool FileReply(int fd, qint64 size, QByteArray &message);
// "SSCANONE" for the page at path with its image as Base64 JSON, read from fd likewise.
bool PageReply(int fd, qint64 size, const QString &path, QByteArray &message);
} // namespace Base64Message
