/*
 * Builds the reply envelopes the service sends. Factory functions fill Cmd, Code and Msg, and for
 * some replies also Data and DataType; ToJson then turns the envelope into compact JSON. ReplyCode
 * values take their text from CustomMessage, and SANE status values take theirs from
 * StatusMessage. Several factories start from of and then add the payload.
 */
#include "retmsg.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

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

RetMsg RetMsg::failure(ReplyCode code)
{
    return of(code, QString());
}

RetMsg RetMsg::of(ReplyCode code, const QString &cmd)
{
    RetMsg reply;
    reply.Cmd = cmd;
    reply.Code = static_cast<int>(code);
    reply.Msg = CustomMessage(reply.Code);
    return reply;
}

RetMsg RetMsg::status(int saneStatus)
{
    RetMsg reply;
    // The raw SANE status becomes Code and Cmd stays empty; a status missing from the catalogue
    // still gets the fallback text.
    reply.Code = saneStatus;
    reply.Msg = StatusMessage(saneStatus);
    return reply;
}

RetMsg RetMsg::status(int saneStatus, const QString &documentPath)
{
    RetMsg reply = status(saneStatus);
    reply.Data = documentPath;
    reply.DataType = RetMsgSTRDATA;
    return reply;
}

RetMsg RetMsg::devices(const QString &cmd, const QVector<QString> &names)
{
    RetMsg reply = of(ReplyCode::Devices, cmd);
    reply.Data = DevicesJson(names);
    reply.DataType = RetMsgJSONDATA;
    return reply;
}

RetMsg RetMsg::home(const QString &homePath)
{
    RetMsg reply = of(ReplyCode::Done, "HOME");
    reply.Data = homePath;
    reply.DataType = RetMsgSTRDATA;
    return reply;
}

RetMsg RetMsg::options(const QString &payload)
{
    RetMsg reply = of(ReplyCode::Options, "SOPT");
    reply.Data = payload;
    reply.DataType = RetMsgJSONDATA;
    return reply;
}

RetMsg RetMsg::page(const QString &path)
{
    RetMsg reply = of(ReplyCode::PageDone, "SSCANONE");
    // A path "/home/u/img0007.JPG" gives Data "jpg|/home/u/img0007.JPG"; the suffix is lower-cased
    // and the path is not.
    reply.Data = QFileInfo(path).suffix().toLower() + "|" + path;
    reply.DataType = RetMsgSTRDATA;
    return reply;
}

RetMsg RetMsg::page(const QString &path, const QString &base64)
{
    RetMsg reply = of(ReplyCode::PageDone, "SSCANONE");
    const QJsonObject image{{"ImagePath", path}, {"Base64Data", base64}};
    // The image JSON is Base64-encoded once more after the suffix, so Data is pure ASCII and
    // fromLatin1 reads it unchanged.
    reply.Data =
        QFileInfo(path).suffix().toLower() + "|" +
        QString::fromLatin1(QJsonDocument(image).toJson(QJsonDocument::Compact).toBase64());
    reply.DataType = RetMsgBase64DATA;
    return reply;
}

RetMsg RetMsg::document(const QString &kind, const QString &path)
{
    RetMsg reply = of(ReplyCode::DocumentDone, "SSCANMUL");
    reply.Data = kind + "|" + path;
    reply.DataType = RetMsgSTRDATA;
    return reply;
}

RetMsg RetMsg::allPages()
{
    return of(ReplyCode::AllPagesDone, "SSCANALL");
}

RetMsg RetMsg::base64(ReplyCode code, const QString &data)
{
    RetMsg reply = of(code, "SBASE64");
    // Only a success carries the text; any other code leaves Data and DataType empty.
    if (code == ReplyCode::Base64Done) {
        reply.Data = data;
        reply.DataType = RetMsgBase64DATA;
    }
    return reply;
}

RetMsg RetMsg::preview(ReplyCode code, const QString &data)
{
    RetMsg reply = base64(code, data);
    // Reuses the base64 rules and only renames the command, so a preview payload also appears only
    // with Base64Done.
    reply.Cmd = QStringLiteral("SPREVIEW");
    return reply;
}

QString RetMsg::StatusMessage(int status)
{
    static const QMap<int, QString> messages = {
        {0, "正常"},
        {1, "平台未支援."},
        {2, "平台已经取消."},
        {3, "装置忙碌.请重启扫描仪."},
        {4, "无效的参数."},
        {5, "已到达文件尾."},
        {6, "文档获取器阻塞.请打开盖子，取出纸张."},
        {7, "文档获取器无纸张.请放入纸张."},
        {8, "扫描仪盖子已打开.请关闭盖子."},
        {9, "装置I/O时错误.请重启电脑和扫描仪."},
        {10, "内存不足.请重启电脑."},
        {11, "资源存取被禁止.请重启电脑."},
        {12, "未找到扫描仪.请先获取扫描仪."},
    };
    // Any value outside 0 to 12 gets the fallback text.
    return messages.value(status, "未知错误.");
}

QString RetMsg::CustomMessage(int code)
{
    // Keys are the ReplyCode values, so a new enumerator needs a line here or it is sent with the
    // fallback text.
    static const QMap<int, QString> messages = {
        {1001, "获取扫描仪设备失败"},
        {1002, "获取参数设置失败"},
        {1003, "未找到扫描仪，请先获取扫描仪设备或检查扫描仪是否正确连接"},
        {1004, "未选择扫描仪"},
        {1005, "图像保存路径不存在"},
        {1006, "图像保存路径无读写权限"},
        {1007, "图像保存路径创建失败"},
        {1008, "扫描时出错"},
        {1009, "正在进行扫描，无法进行其他操作"},
        {1010, "正在进行处理，无法进行其他操作"},
        {1011, "连接已断开"},
        {1012, "服务端只允许一个客户端进行连接"},
        {1013, "扫描时验证扫描参数错误"},
        {1014, "开启SSL错误"},
        {1015, "预览尺寸无效"},
        {1016, "无法生成该文件的预览"},
        {2001, "操作成功"},
        {2002, "扫描完一张图像"},
        {2003, "扫描完所有图像，已生成多页文件"},
        {2004, "扫描完所有图像"},
        {2005, "获取扫描仪列表成功"},
        {2006, "获取参数设置成功"},
        {2007, "转换base64字符串成功"},
    };
    return messages.value(code, "未知错误");
}

QString RetMsg::DevicesJson(const QVector<QString> &names)
{
    QJsonArray devs;
    for (int i = 0; i < names.size(); ++i)
        devs.append(QJsonObject{{"Index", i}, {"Name", names[i]}});
    // An empty list still yields one entry, with index 0 and an empty name, so Devs is never an
    // empty array.
    if (names.isEmpty())
        devs.append(QJsonObject{{"Index", 0}, {"Name", QString()}});
    const QByteArray json =
        QJsonDocument(QJsonObject{{"Devs", devs}}).toJson(QJsonDocument::Compact);
    // The compact JSON, such as {"Devs":[{"Index":0,"Name":"A"}]}, is sent as its Base64 text,
    // which is ASCII, so Latin-1 decoding loses nothing.
    return QString::fromLatin1(json.toBase64());
}
