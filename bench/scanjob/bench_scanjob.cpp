// Scan job benchmark on the simulated scanner at instant delivery, through the real korvexd:
// - a 20-sheet feeder job to JPEG: job wall time against the sum of libjpeg's encode time for
//   the same pages and against the SANE frontend alone scanning the same sheets in this process
//   (no service, no replies), and the delay from a page file being complete to its "SSCANONE"
//   arriving;
// - "mulpdf" jobs of 10 and 50 sheets: peak resident memory of korvexd, and the end-of-job
//   document step against GraphicsMagick making the same PDF from the same pages;
// - cancelling a slow page: "CCANCEL" sent to the end-of-job reply arriving, against the
//   scanner's own share, sane_cancel to its blocked sane_read returning, measured on the same
//   simulated scanner at the same speed (in a process of its own: libsane takes its folder list
//   once per process).

#include "imagereader.h"
#include "sanescan.h"
#include "scanservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLibrary>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <jpeglib.h>
#include <sane/sane.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace
{
double nowSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Moment a file got its final name (the page writer renames a finished file into place).
double completedAt(const QString &path)
{
    struct stat info {
    };
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_ctim.tv_sec + info.st_ctim.tv_nsec / 1e9;
}

// Seconds libjpeg takes to encode the raster at the service's quality, into memory.
double jpegEncodeSeconds(const Raster &raster)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    QElapsedTimer timer;
    timer.start();
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(raster.width);
    info.image_height = JDIMENSION(raster.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 75, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<char *>(raster.rgb.constData())) +
                       size_t(info.next_scanline) * raster.width * 3;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    const double seconds = timer.nsecsElapsed() / 1e9;
    jpeg_destroy_compress(&info);
    free(buffer);
    return seconds;
}

long peakResidentKiB(qint64 pid)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

QString settingsFor(const ScanService &service, int fileType)
{
    return service.settings(fileType, R"("resolution":"300","mode":"Color")");
}

// Seconds the frontend takes to scan the sheets into JPEG files by itself.
double frontendAlone(int sheets)
{
    QTemporaryDir dir;
    SimEnvironment sim(dir.path());
    sim.setSheets(SimEnvironment::Dudiv, sheets);
    sim.applyToCurrentProcess();
    SaneScan scan;
    scan.Init();
    QVector<QString> names;
    scan.GetDeviceList(names);
    if (scan.OpenDevice(SimEnvironment::defaultDevice(SimEnvironment::Dudiv)) != 0)
        return 0;
    scan.SetOption("mode", "Color");
    scan.SetOption("resolution", "300");
    QElapsedTimer timer;
    timer.start();
    const int status = scan.Scan(dir.path() + "/page", "jpg", 1, 4, false, false);
    const double seconds = timer.nsecsElapsed() / 1e9;
    scan.CloseDevice();
    scan.Exit();
    return status == 0 ? seconds : 0;
}

// The replies of one job with the moment each arrived, taken in the socket's own signal so
// that no polling delay adds to it.
QList<QPair<double, Envelope>> timedJob(quint16 port, const QString &line)
{
    QList<QPair<double, Envelope>> replies;
    QWebSocket socket;
    QEventLoop loop;
    int greetings = 0;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString &text) {
        const double at = nowSeconds();
        if (++greetings <= 2) {
            if (greetings == 2)
                socket.sendTextMessage(line);
            return;
        }
        replies.append({at, Envelope::parse(text.toUtf8())});
        if (replies.last().second.Cmd != "SSCANONE")
            loop.quit();
    });
    QObject::connect(&socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    socket.open(WsClient::plainUrl(port));
    loop.exec();
    return replies;
}

void jpegJob()
{
    const int sheets = 20;
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, sheets);
    if (!service.start()) {
        std::printf("jpeg job: korvexd did not start\n");
        return;
    }
    const double start = nowSeconds();
    const auto replies =
        timedJob(service.home.port(), ScanService::scanLine(settingsFor(service, 3)));
    if (replies.size() != sheets + 1 || replies.last().second.Cmd != "SSCANALL") {
        std::printf("jpeg job: unexpected end after %d replies\n", int(replies.size()));
        return;
    }
    const double wall = replies.last().first - start;
    QList<double> delays;
    double encode = 0;
    Raster first;
    for (int page = 0; page < sheets; ++page) {
        const QString path = replies[page].second.Data.section('|', 1);
        delays.append(replies[page].first - completedAt(path));
        const Raster raster = readImage(path).value(0);
        if (!first.isValid())
            first = raster;
        encode += jpegEncodeSeconds(raster);
    }
    const double alone = frontendAlone(sheets);
    std::sort(delays.begin(), delays.end());
    std::printf("jpeg job: %d pages of %dx%d pixels\n", sheets, first.width, first.height);
    std::printf("  job wall time %.3f s, libjpeg encode sum %.3f s, ratio %.2f (target <= 1.2)\n",
                wall, encode, wall / encode);
    std::printf("  frontend alone %.3f s, service job / frontend alone %.2f\n", alone,
                alone > 0 ? wall / alone : 0.0);
    std::printf("  page complete -> SSCANONE received: median %.1f ms, max %.1f ms "
                "(target < 20 ms)\n",
                delays[delays.size() / 2] * 1000, delays.last() * 1000);
}

struct MulPdfResult {
    long peakKiB = -1;
    double documentStep = 0;
    double reference = 0;
};

MulPdfResult mulPdfJob(int sheets)
{
    MulPdfResult result;
    ScanService service;
    WsClient client;
    service.sim.setSheets(SimEnvironment::Dudiv, sheets);
    if (!service.start() || !service.connectClient(client))
        return result;
    client.sendText(ScanService::scanLine(settingsFor(service, 6)));
    const Envelope reply = client.next(600000);
    const double received = nowSeconds();
    if (reply.Cmd != "SSCANMUL")
        return result;
    result.peakKiB = peakResidentKiB(service.process.pid());
    QStringList pages;
    for (int page = 1; page <= sheets; ++page)
        pages.append(QString("%1/img%2.tiff").arg(service.imageDir()).arg(page, 4, 10, QChar('0')));
    result.documentStep = received - completedAt(pages.last());

    QProcess gm;
    QElapsedTimer timer;
    timer.start();
    gm.start("gm", QStringList{"convert"} << pages << service.home.path() + "/gm.pdf");
    gm.waitForFinished(-1);
    result.reference = timer.nsecsElapsed() / 1e9;
    if (gm.exitCode() != 0)
        result.reference = 0;
    return result;
}

void mulPdfJobs()
{
    const MulPdfResult small = mulPdfJob(10);
    const MulPdfResult large = mulPdfJob(50);
    if (large.peakKiB < 0 || small.peakKiB < 0) {
        std::printf("mulpdf jobs: failed\n");
        return;
    }
    std::printf("mulpdf job: peak RSS of korvexd %.1f MiB at 10 sheets, %.1f MiB at 50 sheets "
                "(target <= 300 MiB, flat)\n",
                small.peakKiB / 1024.0, large.peakKiB / 1024.0);
    std::printf("  50-sheet document step %.3f s, gm convert %.3f s, ratio %.2f "
                "(target <= 0.6)\n",
                large.documentStep, large.reference,
                large.reference > 0 ? large.documentStep / large.reference : 0.0);
}
// A slow page: ten seconds each, so every cancel lands inside a page.
constexpr double slowSpeed = 6;
constexpr int cancelRuns = 7;
// How far into the page the cancel comes.
constexpr int cancelAfterMs = 1500;

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// libsane's entry points used by the reference, bound at run time as the service binds them.
struct SaneEntries {
    decltype(&::sane_init) init = nullptr;
    decltype(&::sane_open) open = nullptr;
    decltype(&::sane_get_option_descriptor) descriptor = nullptr;
    decltype(&::sane_control_option) control = nullptr;
    decltype(&::sane_start) start = nullptr;
    decltype(&::sane_read) read = nullptr;
    decltype(&::sane_cancel) cancel = nullptr;
    decltype(&::sane_close) close = nullptr;
    decltype(&::sane_exit) exit = nullptr;

    bool bind(QLibrary &lib)
    {
        lib.setFileNameAndVersion("sane", 1);
        if (!lib.load())
            return false;
        init = reinterpret_cast<decltype(init)>(lib.resolve("sane_init"));
        open = reinterpret_cast<decltype(open)>(lib.resolve("sane_open"));
        descriptor =
            reinterpret_cast<decltype(descriptor)>(lib.resolve("sane_get_option_descriptor"));
        control = reinterpret_cast<decltype(control)>(lib.resolve("sane_control_option"));
        start = reinterpret_cast<decltype(start)>(lib.resolve("sane_start"));
        read = reinterpret_cast<decltype(read)>(lib.resolve("sane_read"));
        cancel = reinterpret_cast<decltype(cancel)>(lib.resolve("sane_cancel"));
        close = reinterpret_cast<decltype(close)>(lib.resolve("sane_close"));
        exit = reinterpret_cast<decltype(exit)>(lib.resolve("sane_exit"));
        return init && open && descriptor && control && start && read && cancel && close && exit;
    }

    // The page the service scans: 300-dpi colour.
    void setUp(SANE_Handle h) const
    {
        for (SANE_Int n = 1;; ++n) {
            const SANE_Option_Descriptor *d = descriptor(h, n);
            if (!d)
                break;
            if (d->name && QByteArray(d->name) == "mode" && d->type == SANE_TYPE_STRING) {
                char color[] = "Color";
                control(h, n, SANE_ACTION_SET_VALUE, color, nullptr);
            } else if (d->name && QByteArray(d->name) == "resolution") {
                SANE_Word dpi = d->type == SANE_TYPE_FIXED ? SANE_FIX(300) : 300;
                control(h, n, SANE_ACTION_SET_VALUE, &dpi, nullptr);
            }
        }
    }
};

// Child process: seconds from sane_cancel, called from a second thread while the page is
// being read, to the reading thread's sane_read returning; one line per run.
int scannerCancelReference()
{
    QTemporaryDir dir;
    SimEnvironment sim(dir.path());
    sim.setSheets(SimEnvironment::Dudiv, cancelRuns);
    sim.setSpeed(SimEnvironment::Dudiv, slowSpeed);
    sim.applyToCurrentProcess();
    QLibrary lib;
    SaneEntries sane;
    SANE_Handle h = nullptr;
    SANE_Int version = 0;
    if (!sane.bind(lib) || sane.init(&version, nullptr) != SANE_STATUS_GOOD)
        return 1;
    const QByteArray device = SimEnvironment::defaultDevice(SimEnvironment::Dudiv).toLatin1();
    if (sane.open(device.constData(), &h) != SANE_STATUS_GOOD)
        return 1;
    sane.setUp(h);
    std::vector<SANE_Byte> buffer(1 << 20);
    using Clock = std::chrono::steady_clock;
    for (int run = 0; run < cancelRuns; ++run) {
        if (sane.start(h) != SANE_STATUS_GOOD)
            return 1;
        std::atomic<Clock::rep> cancelledAt{0};
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(cancelAfterMs));
            cancelledAt = Clock::now().time_since_epoch().count();
            sane.cancel(h);
        });
        SANE_Int length = 0;
        while (sane.read(h, buffer.data(), SANE_Int(buffer.size()), &length) == SANE_STATUS_GOOD) {
        }
        const auto returned = Clock::now().time_since_epoch().count();
        canceller.join();
        const Clock::duration taken(returned - cancelledAt.load());
        std::printf("%.6f\n", std::chrono::duration<double>(taken).count());
    }
    sane.close(h);
    sane.exit();
    return 0;
}

QList<double> scannerCancelLatencies(const QString &self)
{
    QProcess child;
    child.start(self, {"cancel-reference"});
    child.waitForFinished(300000);
    QList<double> seconds;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            seconds.append(line.toDouble());
    }
    return seconds;
}

// Seconds from "CCANCEL" leaving the client to the job's end reply arriving, a little into the
// first page of a slow job; 0 when the job did not end as cancelled.
double serviceCancelLatency()
{
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 2);
    service.sim.setSpeed(SimEnvironment::Dudiv, slowSpeed);
    if (!service.start())
        return 0;
    QWebSocket socket;
    QEventLoop loop;
    QTimer watch;
    int greetings = 0;
    double sentAt = 0;
    double endedAt = 0;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString &text) {
        const double at = nowSeconds();
        if (++greetings == 2) {
            socket.sendTextMessage(ScanService::scanLine(settingsFor(service, 3)));
            watch.start(5);
        } else if (greetings > 2) {
            if (Envelope::parse(text.toUtf8()).Code == 2)
                endedAt = at;
            loop.quit();
        }
    });
    // The page has begun once its file is there; the cancel comes a while later.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (entries(service.outDir()).isEmpty())
            return;
        watch.stop();
        QTimer::singleShot(cancelAfterMs, [&] {
            sentAt = nowSeconds();
            socket.sendTextMessage("CCANCEL");
        });
    });
    QObject::connect(&socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    socket.open(WsClient::plainUrl(service.home.port()));
    loop.exec();
    return sentAt > 0 && endedAt > sentAt ? endedAt - sentAt : 0;
}

void cancelJobs(const QString &self)
{
    QList<double> service;
    for (int run = 0; run < cancelRuns; ++run) {
        const double seconds = serviceCancelLatency();
        if (seconds <= 0) {
            std::printf("cancel: a job did not end as cancelled\n");
            return;
        }
        service.append(seconds);
    }
    const QList<double> scanner = scannerCancelLatencies(self);
    if (scanner.isEmpty()) {
        std::printf("cancel: the scanner reference failed\n");
        return;
    }
    const double total = median(service) * 1000;
    const double own = median(scanner) * 1000;
    std::printf("cancel on a slow page (%g pages/min, 300-dpi colour JPEG), median of %d:\n",
                slowSpeed, cancelRuns);
    std::printf("  CCANCEL sent -> end reply received %.1f ms (max %.1f ms)\n", total,
                *std::max_element(service.begin(), service.end()) * 1000);
    std::printf("  scanner: sane_cancel -> sane_read returns %.1f ms\n", own);
    std::printf("  ours (service, frontend, socket): %.1f ms, total / scanner %.2f\n", total - own,
                own > 0 ? total / own : 0.0);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // An argument "jpeg", "mulpdf" or "cancel" runs that part alone.
    const QString part = argc > 1 ? QString(argv[1]) : QString();
    if (part == "cancel-reference")
        return scannerCancelReference();
    if (part.isEmpty() || part == "jpeg")
        jpegJob();
    if (part.isEmpty() || part == "mulpdf")
        mulPdfJobs();
    if (part.isEmpty() || part == "cancel")
        cancelJobs(QCoreApplication::applicationFilePath());
    return 0;
}
