/*
 * Speaks the WebSocket protocol by hand over one TCP socket. open() sends a fixed upgrade request
 * and waits for the end of the response headers. sendFrame() writes one final, masked frame.
 * readFrame() collects bytes in buffer until takeFrame() can cut one whole frame from its front.
 * Bytes that arrive after the handshake stay in buffer, so open() must succeed before any frame is
 * read.
 */
#include "rawwsclient.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>

int RawWsClient::Frame::closeCode() const
{
    // The close status is the first two payload bytes, big-endian, so 0x03 0xE8 gives 1000.
    if (opcode != 8 || payload.size() < 2)
        return -1;
    return (quint8(payload[0]) << 8) | quint8(payload[1]);
}

bool RawWsClient::open(quint16 port, int timeoutMs)
{
    socket.connectToHost("127.0.0.1", port);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(QString("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nUpgrade: websocket\r\n"
                         "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\n\r\n")
                     .arg(port)
                     .toLatin1());
    QDeadlineTimer deadline(timeoutMs);
    // Reads until the blank line that ends the response headers, and one deadline covers all the
    // reads.
    while (!buffer.contains("\r\n\r\n")) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
        buffer += socket.readAll();
    }
    const int end = buffer.indexOf("\r\n\r\n") + 4;
    // Only a 101 status counts as a success. The headers are dropped either way, and any frame
    // bytes that came with them stay in buffer.
    const bool upgraded = buffer.startsWith("HTTP/1.1 101");
    buffer.remove(0, end);
    return upgraded;
}

void RawWsClient::sendFrame(int opcode, const QByteArray &payload, qint64 declaredLength)
{
    // A declared length larger than the payload makes the server wait for bytes that are never
    // sent.
    const quint64 length = declaredLength < 0 ? quint64(payload.size()) : quint64(declaredLength);
    QByteArray header;
    // 0x80 sets FIN, so every frame is final, and only the opcode's low four bits are kept.
    header.append(char(0x80 | (opcode & 0x0f)));
    // A length under 126 fits in the 7 bits, a length up to 65535 is written as 126 plus two
    // bytes, and a longer one as 127 plus eight bytes, each with the mask bit set. For example,
    // 300 gives 0xFE 0x01 0x2C.
    if (length < 126) {
        header.append(char(0x80 | length));
    } else if (length <= 0xffff) {
        header.append(char(0x80 | 126));
        header.append(char(length >> 8)).append(char(length & 0xff));
    } else {
        header.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            header.append(char((length >> shift) & 0xff));
    }
    // A fresh random 4-byte key is drawn for each frame, and each payload byte is XORed with key[i
    // % 4].
    const quint32 mask = QRandomGenerator::global()->generate();
    const char key[4] = {char(mask >> 24), char(mask >> 16), char(mask >> 8), char(mask)};
    header.append(key, 4);
    QByteArray masked = payload;
    for (int i = 0; i < masked.size(); ++i)
        masked[i] = char(masked[i] ^ key[i % 4]);
    socket.write(header + masked);
    socket.flush();
}

bool RawWsClient::takeFrame(Frame &frame)
{
    if (buffer.size() < 2)
        return false;
    // The length is the low 7 bits of the second byte, and 126 or 127 announce a 2-byte or 8-byte
    // extended length. Nothing is consumed until the whole frame is in buffer, so a partial frame
    // can be retried.
    quint64 length = quint8(buffer[1]) & 0x7f;
    int offset = 2;
    if (length == 126) {
        if (buffer.size() < 4)
            return false;
        length = (quint8(buffer[2]) << 8) | quint8(buffer[3]);
        offset = 4;
    } else if (length == 127) {
        if (buffer.size() < 10)
            return false;
        length = 0;
        for (int i = 2; i < 10; ++i)
            length = (length << 8) | quint8(buffer[i]);
        offset = 10;
    }
    if (quint64(buffer.size() - offset) < length)
        return false;
    frame.opcode = quint8(buffer[0]) & 0x0f;
    frame.payload = buffer.mid(offset, int(length));
    buffer.remove(0, offset + int(length));
    return true;
}

bool RawWsClient::readFrame(Frame &frame, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!takeFrame(frame)) {
        if (deadline.hasExpired())
            return false;
        // Bytes already waiting are read first. The wait is at least 1 ms, so a remaining time of
        // 0 or -1 never reaches waitForReadyRead.
        if (socket.bytesAvailable() == 0 &&
            !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
        buffer += socket.readAll();
    }
    return true;
}

bool RawWsClient::waitForDisconnected(int timeoutMs)
{
    if (socket.state() == QAbstractSocket::UnconnectedState)
        return true;
    QDeadlineTimer deadline(timeoutMs);
    // Incoming bytes go on being appended to buffer while waiting.
    while (!deadline.hasExpired() && socket.state() != QAbstractSocket::UnconnectedState) {
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        buffer += socket.readAll();
    }
    return socket.state() == QAbstractSocket::UnconnectedState;
}
