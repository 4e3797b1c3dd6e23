/*
 * Turns one raw reply into an Envelope and keeps the bytes. It marks the reply valid only when it
 * is a JSON object with exactly five members of the expected types.
 */
#include "envelope.h"

#include <QJsonDocument>
#include <QJsonObject>

Envelope Envelope::parse(const QByteArray &raw)
{
    Envelope envelope;
    envelope.raw = raw;
    const QJsonObject object = QJsonDocument::fromJson(raw).object();
    envelope.valid = object.size() == 5 && object.value("Code").isDouble() &&
                     object.value("Cmd").isString() && object.value("Msg").isString() &&
                     object.value("Data").isString() && object.value("DataType").isString();
    // The members are filled even for an invalid reply, and an absent or mistyped member comes out
    // as empty text or 0.
    envelope.Cmd = object.value("Cmd").toString();
    envelope.Code = object.value("Code").toInt();
    envelope.Msg = object.value("Msg").toString();
    envelope.Data = object.value("Data").toString();
    envelope.DataType = object.value("DataType").toString();
    return envelope;
}
