#pragma once

#include <QByteArray>
#include <QString>

// One reply of korvexd as received: the raw bytes and the parsed members.
// valid is false when the bytes are not a JSON object with the five members of a reply.
struct Envelope {
    QByteArray raw;
    bool valid = false;
    QString Cmd;
    int Code = 0;
    QString Msg;
    QString Data;
    QString DataType;

    static Envelope parse(const QByteArray &raw);
};
