#pragma once

#include <QByteArray>
#include <QTcpSocket>

// A WebSocket client speaking raw frames over TCP, for input a regular client will not
// send: invalid UTF-8 in text frames, frames announcing huge lengths, odd opcodes.
class RawWsClient
{
public:
    struct Frame {
        int opcode = -1;
        QByteArray payload;
        // For close frames: the status code, or -1 when the frame carries none.
        int closeCode() const;
    };

    // Connects to ws://127.0.0.1:port and completes the opening handshake.
    bool open(quint16 port, int timeoutMs = 10000);
    // Sends one masked frame. declaredLength, when given, is the length written into the
    // header (the payload sent may be shorter).
    void sendFrame(int opcode, const QByteArray &payload, qint64 declaredLength = -1);
    // Waits for the next complete frame from the server.
    bool readFrame(Frame &frame, int timeoutMs = 10000);
    bool waitForDisconnected(int timeoutMs = 10000);
    QTcpSocket &tcp() { return socket; }

private:
    bool takeFrame(Frame &frame);

    QTcpSocket socket;
    QByteArray buffer;
};
