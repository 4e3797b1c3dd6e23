#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// Payload-type words of the reply envelope.
const QString RetMsgSTRDATA = QStringLiteral("string");
const QString RetMsgJSONDATA = QStringLiteral("json");
const QString RetMsgBase64DATA = QStringLiteral("base64");

// The service's own result codes: failures from 1001, successes from 2001.
enum class ReplyCode {
    DeviceListFailed = 1001,
    OptionsFailed = 1002,
    NoScanner = 1003,
    NoScannerSelected = 1004,
    PathMissing = 1005,
    PathNotPermitted = 1006,
    PathNotCreated = 1007,
    ScanFailed = 1008,
    Scanning = 1009,
    Busy = 1010,
    Disconnected = 1011,
    SecondClient = 1012,
    BadScanSettings = 1013,
    TlsFailed = 1014,
    PreviewSize = 1015,
    NoPreview = 1016,
    Done = 2001,
    PageDone = 2002,
    DocumentDone = 2003,
    AllPagesDone = 2004,
    Devices = 2005,
    Options = 2006,
    Base64Done = 2007,
};

// SANE status values the service tells apart; 12 is the frontend's own "no such device".
namespace SaneStatus
{
constexpr int Good = 0;
constexpr int Cancelled = 2;
constexpr int AccessDenied = 11;
constexpr int NoDevice = 12;
} // namespace SaneStatus

// One reply to the client; serialised as a compact JSON object with sorted keys.
struct RetMsg {
    QString Cmd;
    int Code = 0;
    QString Msg;
    QString Data;
    QString DataType;

    // The envelope as sent: {"Cmd":..,"Code":n,"Data":..,"DataType":..,"Msg":..}, UTF-8.
    QByteArray ToJson() const;

    // A reply with the code's catalogue message, the given Cmd and no payload.
    static RetMsg of(ReplyCode code, const QString &cmd);
    // The same with empty Cmd, as failure replies (and the refusals) are sent.
    static RetMsg failure(ReplyCode code);
    // A failure carrying a SANE status and its message, with empty Cmd.
    static RetMsg status(int saneStatus);
    // The same naming the document made of the pages scanned before the failure.
    static RetMsg status(int saneStatus, const QString &documentPath);
    // "SDEV" or "SDEVPLUG" with the device-list payload.
    static RetMsg devices(const QString &cmd, const QVector<QString> &names);
    // The greeting of a registered connection: the user's home folder.
    static RetMsg home(const QString &homePath);
    // "SOPT" with the option payload.
    static RetMsg options(const QString &payload);
    // "SSCANONE" naming one written file: "suffix|path", or with the image as Base64 JSON.
    static RetMsg page(const QString &path);
    static RetMsg page(const QString &path, const QString &base64);
    // The end of a job: "SSCANMUL" naming the document ("pdf" or "tiff" kind), else "SSCANALL".
    static RetMsg document(const QString &kind, const QString &path);
    static RetMsg allPages();
    // "SBASE64": the file's Base64 text with 2007, else the failure code alone.
    static RetMsg base64(ReplyCode code, const QString &data);
    // "SPREVIEW": a small JPEG of a written file as Base64 text with 2007, else the failure
    // code alone.
    static RetMsg preview(ReplyCode code, const QString &data);

    // Catalogue message of a SANE status value; "未知错误." for any other value.
    static QString StatusMessage(int status);
    // Catalogue message of a service code; "未知错误" for any other value.
    static QString CustomMessage(int code);
    // Base64 of the compact JSON {"Devs":[{"Index":i,"Name":name},...]}.
    static QString DevicesJson(const QVector<QString> &names);
};
