#include "retmsg.h"

#include <QJsonDocument>
#include <QJsonObject>

QByteArray RetMsg::ToJson() const
{
    QJsonObject object;
    object.insert("Cmd", Cmd);
    object.insert("Code", Code);
    object.insert("Msg", Msg);
    object.insert("Data", Data);
    object.insert("DataType", DataType);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
