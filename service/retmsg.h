#pragma once

#include <QByteArray>
#include <QString>

// Payload-type words of the reply envelope.
const QString RetMsgSTRDATA = QStringLiteral("string");
const QString RetMsgJSONDATA = QStringLiteral("json");
const QString RetMsgBase64DATA = QStringLiteral("base64");

// One reply to the client; serialised as a compact JSON object with sorted keys.
struct RetMsg {
    QString Cmd;
    int Code = 0;
    QString Msg;
    QString Data;
    QString DataType;

    // The envelope as sent: {"Cmd":..,"Code":n,"Data":..,"DataType":..,"Msg":..}, UTF-8.
    QByteArray ToJson() const;
};
