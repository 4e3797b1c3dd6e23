// Bytes over the socket per page for a thumbnail, through the real korvexd on the simulated
// scanner: one 200-dpi colour page in JPEG, PNG and TIFF,
// - before: the page's image in its "SSCANONE" reply ("showbase64"), or fetched whole with
//   CBASE64 after a plain page reply;
// - after: the plain page reply and the service's preview (CPREVIEW, 256 and 320 pixels).
// Also the time korvexd takes to answer CPREVIEW against the time it takes to answer CBASE64
// for the same page (the reference), each the best of five.
//   cmake --build <dir> --target bench_preview

#include "scanservice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace
{
constexpr int resolution = 200;

// The job's settings; type is the "filetype" number.
QString settings(const ScanService &service, const QString &type, bool showBase64)
{
    return QString(R"({"filepath":"%1","fileprefix":"bench","filetype":"%2","resolution":"%3",)"
                   R"("mode":"Color","showbase64":"%4"})")
        .arg(service.outDir(), type)
        .arg(resolution)
        .arg(showBase64 ? "1" : "0");
}

// Bytes of the one "SSCANONE" reply of a one-page job, and the page's path.
qint64 scanPage(ScanService &service, WsClient &client, const QString &type, bool showBase64,
                QString &path)
{
    qint64 bytes = 0;
    for (const Envelope &reply :
         runJob(client, ScanService::scanLine(settings(service, type, showBase64)))) {
        if (reply.Cmd != "SSCANONE")
            continue;
        bytes += reply.raw.size();
        path = reply.Data.section('|', 1);
    }
    client.waitUntilIdle();
    return bytes;
}

// Bytes of the reply to line and the best of five times to it, in milliseconds.
qint64 timedReply(WsClient &client, const QString &line, double &bestMs)
{
    qint64 bytes = 0;
    bestMs = 1e9;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        client.sendText(line);
        const Envelope reply = client.next(60000);
        bestMs = std::min(bestMs, timer.nsecsElapsed() / 1e6);
        bytes = reply.Code == 2007 ? reply.raw.size() : -reply.Code;
    }
    return bytes;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 1);
    WsClient client;
    if (!service.start() || !service.connectClient(client)) {
        std::fprintf(stderr, "korvexd did not start\n");
        return 1;
    }
    std::printf("# one %d-dpi colour page on the simulated dudiv scanner; bytes as sent over the "
                "WebSocket\n",
                resolution);
    std::printf("%-5s %14s %14s %14s %12s %12s %10s %12s\n", "page", "file", "image-in-reply",
                "reply+CBASE64", "reply+PV256", "reply+PV320", "saved", "PV/CBASE64");
    const QList<QPair<QString, QString>> kinds = {{"jpg", "3"}, {"png", "4"}, {"tiff", "1"}};
    for (const auto &[name, type] : kinds) {
        QString path;
        const qint64 withImage = scanPage(service, client, type, true, path);
        const qint64 plain = scanPage(service, client, type, false, path);
        double base64Ms = 0, previewMs = 0, unusedMs = 0;
        const qint64 whole = timedReply(client, "CBASE64|" + path, base64Ms);
        const qint64 preview256 = timedReply(client, "CPREVIEW|" + path, previewMs);
        const qint64 preview320 = timedReply(client, "CPREVIEW|" + path + "|320", unusedMs);
        const qint64 fileBytes = QFileInfo(path).size();
        std::printf("%-5s %14lld %14lld %14lld %12lld %12lld %9.1fx %11.2fx\n", qPrintable(name),
                    fileBytes, withImage, plain + whole, plain + preview256, plain + preview320,
                    double(withImage) / double(plain + preview256), previewMs / base64Ms);
    }
    return 0;
}
