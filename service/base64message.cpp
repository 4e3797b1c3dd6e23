#include "base64message.h"

#include "fdio.h"
#include "retmsg.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <climits>
#include <unistd.h>

namespace
{
// 57 bytes make one line of 76 Base64 characters.
constexpr int lineBytes = 57;
constexpr int lineLength = 76;
constexpr int linesPerRead = 1024;
// A line break inside a JSON string.
const QByteArray jsonLineBreak = QByteArrayLiteral("\\n");
const QString placeholder = QStringLiteral("KORVEX-BASE64-PLACEHOLDER");

qint64 base64Length(qint64 bytes)
{
    return (bytes + 2) / 3 * 4;
}

// Length of the Base64 lines of a file of size bytes, each break written as "\n" in JSON.
qint64 linesLength(qint64 size)
{
    const qint64 characters = base64Length(size);
    const qint64 lines = (characters + lineLength - 1) / lineLength;
    return characters + (lines > 1 ? (lines - 1) * jsonLineBreak.size() : 0);
}

// The JSON text around a string member, split where its value goes.
struct Frame {
    QByteArray before;
    QByteArray after;
};

Frame split(const QByteArray &json)
{
    const int at = json.indexOf(placeholder.toLatin1());
    return {json.left(at), json.mid(at + placeholder.size())};
}

// Reads size bytes from fd and hands their Base64 lines on piece by piece.
template <typename Sink> bool streamLines(int fd, qint64 size, Sink &&sink)
{
    QByteArray buffer(lineBytes * linesPerRead, Qt::Uninitialized);
    QByteArray piece;
    bool first = true;
    for (qint64 left = size; left > 0;) {
        const int want = int(qMin<qint64>(left, buffer.size()));
        if (!ReadFull(fd, buffer.data(), want))
            return false;
        const QByteArray encoded = QByteArray::fromRawData(buffer.constData(), want).toBase64();
        piece.clear();
        for (int at = 0; at < encoded.size(); at += lineLength) {
            if (!first)
                piece += jsonLineBreak;
            first = false;
            piece.append(encoded.constData() + at, qMin(lineLength, encoded.size() - at));
        }
        sink(piece);
        left -= want;
    }
    return true;
}

// Appends the Base64 of everything fed to it, fed in pieces of any size.
class Base64Sink
{
public:
    explicit Base64Sink(QByteArray &out) : out(out) {}
    void operator()(const QByteArray &bytes)
    {
        pending += bytes;
        const int whole = pending.size() / 3 * 3;
        out += QByteArray::fromRawData(pending.constData(), whole).toBase64();
        pending.remove(0, whole);
    }
    void Finish()
    {
        out += pending.toBase64();
        pending.clear();
    }

private:
    QByteArray &out;
    QByteArray pending;
};

bool fits(qint64 length)
{
    return length < INT_MAX / 2;
}
} // namespace

namespace Base64Message
{
bool FileReply(int fd, qint64 size, QByteArray &message)
{
    const Frame outer = split(RetMsg::base64(ReplyCode::Base64Done, placeholder).ToJson());
    const qint64 length = outer.before.size() + linesLength(size) + outer.after.size();
    if (!fits(length))
        return false;
    message.clear();
    message.reserve(int(length));
    message += outer.before;
    if (!streamLines(fd, size, [&](const QByteArray &piece) { message += piece; }))
        return false;
    message += outer.after;
    return true;
}

bool PageReply(int fd, qint64 size, const QString &path, QByteArray &message)
{
    // The page reply's Data is "suffix|" and the Base64 of {"Base64Data":..,"ImagePath":..}.
    const QJsonObject image{{"ImagePath", path}, {"Base64Data", placeholder}};
    const Frame inner = split(QJsonDocument(image).toJson(QJsonDocument::Compact));
    const QByteArray head = QFileInfo(path).suffix().toLower().toUtf8() + "|";
    RetMsg reply = RetMsg::page(path);
    reply.Data = placeholder;
    reply.DataType = RetMsgBase64DATA;
    const Frame outer = split(reply.ToJson());
    const qint64 innerLength = inner.before.size() + linesLength(size) + inner.after.size();
    const qint64 length =
        outer.before.size() + head.size() + base64Length(innerLength) + outer.after.size();
    if (!fits(length))
        return false;
    message.clear();
    message.reserve(int(length));
    message += outer.before;
    message += head;
    Base64Sink sink(message);
    sink(inner.before);
    if (!streamLines(fd, size, sink))
        return false;
    sink(inner.after);
    sink.Finish();
    message += outer.after;
    return true;
}
} // namespace Base64Message
