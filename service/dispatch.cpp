#include "websocketoperation.h"

#include "base64message.h"
#include "fdio.h"
#include "preview.h"
#include "sanescan.h"
#include "serverlog.h"
#include "wschannel.h"

#include <QDir>
#include <QMutexLocker>

#include <unistd.h>

namespace
{
// Base64 text as clients receive it: lines of 76 characters, no final line feed.
QString base64Lines(const QByteArray &bytes)
{
    constexpr int lineLength = 76;
    const QByteArray encoded = bytes.toBase64();
    QByteArray text;
    text.reserve(encoded.size() + encoded.size() / lineLength);
    for (int at = 0; at < encoded.size(); at += lineLength) {
        if (at > 0)
            text.append('\n');
        text.append(encoded.mid(at, lineLength));
    }
    return QString::fromLatin1(text);
}

} // namespace

void WebSocketOperation::OnOpen(const std::shared_ptr<WsChannel> &connection)
{
    if (std::atomic_load(&channel)) {
        if (log)
            log->Write("INFO", QString("connection %1 refused from %2: a client is registered")
                                   .arg(connection->Id())
                                   .arg(connection->Peer()));
        connection->Send(RetMsg::failure(ReplyCode::SecondClient).ToJson());
        connection->Close();
        return;
    }
    std::atomic_store(&channel, connection);
    SendMsg(RetMsg::home(QDir::homePath()));
    SendMessageOnFirstConnection();
}

void WebSocketOperation::SendMessageOnFirstConnection()
{
    QVector<QString> names;
    {
        QMutexLocker lock(&devicesMutex);
        names = devices;
    }
    SendMsg(names.isEmpty() ? RetMsg::failure(ReplyCode::NoScanner)
                            : RetMsg::devices("SDEV", names));
}

void WebSocketOperation::OnClose(const std::shared_ptr<WsChannel> &connection)
{
    std::shared_ptr<WsChannel> registered = std::atomic_load(&channel);
    // Only the registered client's going away ends its work; refused connections leave it be.
    if (!registered || registered->Id() != connection->Id())
        return;
    // Only this client's own command, while it still holds the busy flag, is told to stop; the
    // flag itself is released by that command's finish step once its thread has ended. The
    // command learns first that its client is gone, then the connection is dropped: a reply
    // that finds a connection registered after this one also finds the flag.
    const std::shared_ptr<JobControl> control = std::atomic_load(&commandControl);
    const bool ownCommandRuns = control && control->Client() == connection->Id() &&
                                control->Token() != 0 &&
                                Rule::instance()->Holder() == control->Token();
    if (ownCommandRuns)
        control->SetClientGone();
    std::atomic_store(&channel, std::shared_ptr<WsChannel>());
    if (ownCommandRuns && scanner)
        scanner->CancelScan(true);
}

void WebSocketOperation::OnMessage(const std::shared_ptr<WsChannel> &connection,
                                   const QString &text)
{
    // Only the registered client gives commands; a refused connection may still deliver what
    // it sent before its close, and that is dropped.
    const std::shared_ptr<WsChannel> registered = std::atomic_load(&channel);
    if (!registered || registered->Id() != connection->Id())
        return;
    const QStringList fields = text.split('|');
    const QString &command = fields.first();
    // The one word that is not a command of its own: it steers the running scan job, so it
    // neither takes nor waits for the busy flag, and is never answered itself.
    if (command == "CCANCEL") {
        CancelScanJob();
        return;
    }
    // A command is admitted only when idle and once the previous command's thread has ended.
    const Rule::Token token = runningCommands.load() > 0 ? 0 : Rule::instance()->TryAcquire();
    if (token == 0) {
        connection->Send(RetMsg::failure(ReplyCode::Busy).ToJson());
        return;
    }
    const auto control = std::make_shared<JobControl>(connection->Id(), token);
    if (command == "CSCAN")
        control->MakeCancellable();
    std::atomic_store(&commandControl, control);

    if (command == "CDEV") {
        ExecLambda([this] { GetDeviceList(); }, [] {});
    } else if (command == "COPT") {
        ExecLambda(
            [this, fields] {
                if (fields.size() >= 2)
                    currentScanner = fields[1];
                GetScanOptions(currentScanner);
            },
            [] {});
    } else if (command == "CSCAN") {
        ExecLambda(
            [this, fields] {
                if (fields.size() >= 2)
                    currentScanner = fields[1];
                if (fields.size() >= 3 && !ParseCustomScanJsonOptions(fields[2])) {
                    SendMsg(RetMsg::failure(ReplyCode::PathNotCreated));
                    return;
                }
                ScanImage(currentScanner);
            },
            [] {});
    } else if (command == "CBASE64" && fields.size() >= 2) {
        SendBase64Reply(fields[1]);
        Rule::instance()->Release(token);
    } else if (command == "CPREVIEW") {
        // Runs like CBASE64: on this thread, under the busy flag, given back at once.
        SendPreviewReply(fields.value(1), fields.value(2));
        Rule::instance()->Release(token);
    } else {
        // Unknown word, or CBASE64 without a path: nothing to do, no reply.
        Rule::instance()->Release(token);
    }
}

// CCANCEL: stops the running scan job, if any and not stopped yet; the job then ends with the
// cancelled status after the pages it completed. Anything else running is left alone.
void WebSocketOperation::CancelScanJob()
{
    const std::shared_ptr<JobControl> control = std::atomic_load(&commandControl);
    if (!control || !control->RequestCancel([this] { scanner->CancelScan(false); }))
        return;
    if (log)
        log->Write("INFO", "scan job cancelled by the client");
}

void WebSocketOperation::SendBase64Reply(const QString &path)
{
    QByteArray message;
    bool tooLarge = false;
    const ReplyCode code = Base64Reply(path, message, tooLarge, [&](int fd, qint64 size) {
        return Base64Message::FileReply(fd, size, message);
    });
    if (code != ReplyCode::Base64Done)
        message = RetMsg::base64(code, QString()).ToJson();
    SendMsgBytes(std::move(message));
}

// CPREVIEW|path|size: a small JPEG of a file the service wrote, served under CBASE64's checks
// and bound. A size that is not a whole number within Preview's bounds is refused before the
// file is touched; a file that cannot be decoded gets NoPreview.
void WebSocketOperation::SendPreviewReply(const QString &path, const QString &sizeText)
{
    bool ok = true;
    const int size = sizeText.isEmpty() ? Preview::defaultSize : sizeText.toInt(&ok, 10);
    if (!ok || size < Preview::minSize || size > Preview::maxSize) {
        if (log)
            log->Write("INFO", QString("preview refused: size \"%1\" is not a whole number from "
                                       "%2 to %3")
                                   .arg(sizeText.left(64))
                                   .arg(Preview::minSize)
                                   .arg(Preview::maxSize));
        SendMsg(RetMsg::preview(ReplyCode::PreviewSize, QString()));
        return;
    }
    QByteArray message;
    bool tooLarge = false;
    Preview::Status status = Preview::Status::Done;
    ReplyCode code = Base64Reply(path, message, tooLarge, [&](int fd, qint64 length) {
        QByteArray file(int(length), Qt::Uninitialized);
        if (!ReadFull(fd, file.data(), length))
            return false;
        Preview::Image image;
        status = Preview::make(file, size, image);
        if (status != Preview::Status::Done)
            return false;
        message = RetMsg::preview(ReplyCode::Base64Done, base64Lines(image.jpeg)).ToJson();
        return true;
    });
    if (status != Preview::Status::Done) {
        code = ReplyCode::NoPreview;
        if (log)
            log->Write("INFO", QString("no preview of %1: %2")
                                   .arg(path, QString::fromLatin1(Preview::statusName(status))));
    }
    if (code != ReplyCode::Base64Done)
        message = RetMsg::preview(code, QString()).ToJson();
    SendMsgBytes(std::move(message));
}

ReplyCode WebSocketOperation::Base64Reply(const QString &path, QByteArray &message, bool &tooLarge,
                                          const std::function<bool(int, qint64)> &build)
{
    int fd = -1;
    qint64 size = 0;
    ReplyCode code = writtenFiles->Open(path, fd, size);
    if (code != ReplyCode::Base64Done)
        return code;
    tooLarge = size > WrittenFiles::maxServedBytes;
    if (tooLarge) {
        code = ReplyCode::PathNotPermitted;
        if (log)
            log->Write("INFO", QString("%1 not sent as Base64: %2 bytes, more than %3")
                                   .arg(path)
                                   .arg(size)
                                   .arg(WrittenFiles::maxServedBytes));
    } else if (!build(fd, size)) {
        code = ReplyCode::PathNotPermitted;
    }
    close(fd);
    if (code != ReplyCode::Base64Done)
        message.clear();
    return code;
}

ReplyCode WebSocketOperation::ConvertToBase64(const QString &path, QString &data)
{
    QByteArray bytes;
    const ReplyCode code = writtenFiles->Read(path, bytes);
    if (code == ReplyCode::Base64Done)
        data = base64Lines(bytes);
    return code;
}
