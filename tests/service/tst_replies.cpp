/*
 * Pins the exact bytes of the reply envelope from RetMsg::ToJson, the texts that
 * WebSocketOperation gives for scan statuses and service codes, and the base64 device list from
 * WriteDevicesJson. Each check is a QtTest data-driven pair: the _data slot adds named rows of
 * typed columns, and QtTest runs the matching slot once per row, where QFETCH pulls that row's
 * values by column name and type. Expected values are literal bytes, so key order, escaping and
 * whitespace all count.
 */
#include "retmsg.h"
#include "websocketoperation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// The reply envelope's bytes, the two message catalogues and the device-list payload.
class TestReplies : public QObject
{
    Q_OBJECT

private slots:
    void envelopeBytes_data();
    void envelopeBytes();
    void scanStatusMessages_data();
    void scanStatusMessages();
    void customMessages_data();
    void customMessages();
    void devicesJson_data();
    void devicesJson();
};

void TestReplies::envelopeBytes_data()
{
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("dataType");
    QTest::addColumn<QByteArray>("expected");
    // Keys come out in alphabetical order (Cmd, Code, Data, DataType, Msg) with no spaces, and
    // Code is a JSON number rather than a string, so any change in key order or layout fails every
    // row.
    QTest::newRow("home") << "HOME" << 2001 << "操作成功"
                          << "/home/u"
                          << "string"
                          << QByteArray("{\"Cmd\":\"HOME\",\"Code\":2001,\"Data\":\"/home/u\","
                                        "\"DataType\":\"string\",\"Msg\":\"操作成功\"}");
    // Empty strings still appear as keys with "" values and a zero code is written as 0, so none
    // of the five keys is left out.
    QTest::newRow("defaults") << "" << 0 << ""
                              << ""
                              << ""
                              << QByteArray("{\"Cmd\":\"\",\"Code\":0,\"Data\":\"\","
                                            "\"DataType\":\"\",\"Msg\":\"\"}");
    // The C++ literal holds a quote, a backslash, a newline and a tab, and the expected output
    // escapes each of them as \", \\, \n and \t, while the forward slash stays as it is.
    QTest::newRow("escapes") << "SBASE64" << 2007 << "m"
                             << "a\"b\\c\nd\te/f"
                             << "base64"
                             << QByteArray("{\"Cmd\":\"SBASE64\",\"Code\":2007,"
                                           "\"Data\":\"a\\\"b\\\\c\\nd\\te/f\","
                                           "\"DataType\":\"base64\",\"Msg\":\"m\"}");
    // A negative code keeps its minus sign as a plain JSON number.
    QTest::newRow("negative code") << "" << -1 << "未知错误."
                                   << ""
                                   << ""
                                   << QByteArray("{\"Cmd\":\"\",\"Code\":-1,\"Data\":\"\","
                                                 "\"DataType\":\"\",\"Msg\":\"未知错误.\"}");
    QTest::newRow("non-ascii data") << "SSCANONE" << 2002 << "扫描完一张图像"
                                    << "/扫描/é.tif"
                                    << "string"
                                    << QByteArray("{\"Cmd\":\"SSCANONE\",\"Code\":2002,"
                                                  "\"Data\":\"/扫描/é.tif\",\"DataType\":"
                                                  "\"string\",\"Msg\":\"扫描完一张图像\"}");
}

void TestReplies::envelopeBytes()
{
    QFETCH(QString, cmd);
    QFETCH(int, code);
    QFETCH(QString, msg);
    QFETCH(QString, data);
    QFETCH(QString, dataType);
    QFETCH(QByteArray, expected);
    RetMsg reply;
    reply.Cmd = cmd;
    reply.Code = code;
    reply.Msg = msg;
    reply.Data = data;
    reply.DataType = dataType;
    // ToJson returns a QByteArray, so the comparison is byte for byte against the expected UTF-8.
    QCOMPARE(reply.ToJson(), expected);
}

void TestReplies::scanStatusMessages_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // Only the listed statuses are pinned; values between them are not checked here.
    QTest::newRow("0") << 0 << "正常";
    QTest::newRow("2") << 2 << "平台已经取消.";
    QTest::newRow("6") << 6 << "文档获取器阻塞.请打开盖子，取出纸张.";
    QTest::newRow("7") << 7 << "文档获取器无纸张.请放入纸张.";
    QTest::newRow("9") << 9 << "装置I/O时错误.请重启电脑和扫描仪.";
    QTest::newRow("11") << 11 << "资源存取被禁止.请重启电脑.";
    QTest::newRow("12") << 12 << "未找到扫描仪.请先获取扫描仪.";
    // Status 13, a negative value and a service code such as 1003 all map to the same
    // unknown-error text, which ends with a full stop, unlike the unknown text of GetCustomMsg.
    QTest::newRow("13") << 13 << "未知错误.";
    QTest::newRow("-1") << -1 << "未知错误.";
    QTest::newRow("service code") << 1003 << "未知错误.";
}

void TestReplies::scanStatusMessages()
{
    QFETCH(int, status);
    QFETCH(QString, message);
    QCOMPARE(WebSocketOperation::GetScanStatusMsg(status), message);
}

void TestReplies::customMessages_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // The two catalogues are separate: 1003 has its own text here, while GetScanStatusMsg maps it
    // to unknown, and status 7 below maps to unknown here.
    QTest::newRow("1001") << 1001 << "获取扫描仪设备失败";
    QTest::newRow("1003") << 1003 << "未找到扫描仪，请先获取扫描仪设备或检查扫描仪是否正确连接";
    QTest::newRow("1004") << 1004 << "未选择扫描仪";
    QTest::newRow("1005") << 1005 << "图像保存路径不存在";
    QTest::newRow("1006") << 1006 << "图像保存路径无读写权限";
    QTest::newRow("1010") << 1010 << "正在进行处理，无法进行其他操作";
    QTest::newRow("1012") << 1012 << "服务端只允许一个客户端进行连接";
    QTest::newRow("1014") << 1014 << "开启SSL错误";
    QTest::newRow("1015") << 1015 << "预览尺寸无效";
    QTest::newRow("1016") << 1016 << "无法生成该文件的预览";
    QTest::newRow("2001") << 2001 << "操作成功";
    QTest::newRow("2003") << 2003 << "扫描完所有图像，已生成多页文件";
    QTest::newRow("2007") << 2007 << "转换base64字符串成功";
    // Neighbours of known codes (1017 after 1016, 2008 after 2007), zero and a scan status all
    // give the unknown text without a trailing full stop.
    QTest::newRow("1017") << 1017 << "未知错误";
    QTest::newRow("2008") << 2008 << "未知错误";
    QTest::newRow("0") << 0 << "未知错误";
    QTest::newRow("sane status") << 7 << "未知错误";
}

void TestReplies::customMessages()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    QCOMPARE(WebSocketOperation::GetCustomMsg(code), message);
}

void TestReplies::devicesJson_data()
{
    QTest::addColumn<QVector<QString>>("names");
    QTest::addColumn<QByteArray>("json");
    // With no names the list is still not empty: it holds one entry with Index 0 and an empty
    // Name.
    QTest::newRow("none") << QVector<QString>()
                          << QByteArray("{\"Devs\":[{\"Index\":0,\"Name\":\"\"}]}");
    QTest::newRow("one") << QVector<QString>{"dudiv:libusb:001:004"}
                         << QByteArray(
                                "{\"Devs\":[{\"Index\":0,\"Name\":\"dudiv:libusb:001:004\"}]}");
    // Index follows the position in the vector, counting from 0, so the second name gets Index 1.
    QTest::newRow("two") << QVector<QString>{"vuvud:a", "kzmss:QV2101"}
                         << QByteArray("{\"Devs\":[{\"Index\":0,\"Name\":\"vuvud:a\"},"
                                       "{\"Index\":1,\"Name\":\"kzmss:QV2101\"}]}");
    // Quotes inside a name are escaped as \", and the Chinese characters stay raw UTF-8.
    QTest::newRow("quotes and non-ascii")
        << QVector<QString>{"dudiv:\"扫描\""}
        << QByteArray("{\"Devs\":[{\"Index\":0,\"Name\":\"dudiv:\\\"扫描\\\"\"}]}");
}

void TestReplies::devicesJson()
{
    QFETCH(QVector<QString>, names);
    QFETCH(QByteArray, json);
    // WriteDevicesJson returns the JSON already base64-encoded, as a QString.
    const QString payload = WebSocketOperation::WriteDevicesJson(names);
    // The payload must be one line, with no newlines wrapping the base64 text.
    QVERIFY(!payload.contains('\n'));
    // AbortOnBase64DecodingErrors makes any character outside the base64 alphabet give an empty
    // array instead of being skipped, so stray characters fail this comparison.
    QCOMPARE(QByteArray::fromBase64(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors),
             json);
    // Re-encoding the expected JSON and comparing the text pins the exact base64 form, padding
    // included, which the decode alone does not.
    QCOMPARE(payload.toLatin1(), json.toBase64());
}

QTEST_GUILESS_MAIN(TestReplies)
#include "tst_replies.moc"
