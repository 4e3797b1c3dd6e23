// Scan job benchmark on the simulated scanner, through the real korvexd. Each part runs alone
// when its name is the first argument; without one, all run:
// - "jpeg": a 50-sheet feeder job to JPEG at instant delivery: job wall time against the sum of
//   libjpeg's encode time for the same pages and against the SANE frontend alone scanning the
//   same sheets in this process (no service, no replies), and the delay from a page file being
//   complete to its "SSCANONE" reaching the client (median and worst);
// - "document" ("document-quick" leaves GraphicsMagick out, which takes minutes; "document
//   multiff" for one mode): "mulpdf" and
//   "multiff" jobs of 10 and 50 sheets at instant delivery: the time from the last page file
//   being complete to "SSCANMUL" against the median time one page's share of the document
//   takes in this process (the same conversion calls on one page), peak resident memory of
//   korvexd, and the 50-sheet PDF against GraphicsMagick making it from the same pages;
// - "tiffpage": the frontend alone writing 300-dpi colour A4 TIFF pages with the strips
//   compressed on a second thread, per page, against the same frontend compressing them on the
//   reading thread only;
// - "keepup": a 60-page-per-minute feeder in every output mode: how far behind the feeder's
//   schedule page files are completed, whether that lag grows over the job, and the time from
//   the last page to the end-of-job reply ("keepup 20" for 20 sheets, "keepup 50 pdf" for one
//   mode);
// - "cancel": cancelling a slow page: "CCANCEL" sent to the end-of-job reply arriving, against
//   the scanner's own share, sane_cancel to its blocked sane_read returning, measured on the
//   same simulated scanner at the same speed (in a process of its own, "cancel-reference":
//   libsane takes its folder list once per process).

#include "conversion.h"
#include "imagereader.h"
#include "sanescan.h"
#include "scanservice.h"
#include "tiffwriter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <arpa/inet.h>
#include <jpeglib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sane/sane.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

namespace
{
double nowSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Moment a file got its final name (the page writer renames a finished file into place), as
// its change time: kept to the kernel's tick, good enough for whole seconds.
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

// The moment each file takes its name in a folder, seen by a thread of its own blocked on
// inotify: finer than a file's change time.
class RenameClock
{
public:
    explicit RenameClock(const QString &folder) : fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        QDir().mkpath(folder);
        if (fd >= 0)
            inotify_add_watch(fd, QFile::encodeName(folder).constData(), IN_MOVED_TO);
        watcher = std::thread([this] { run(); });
    }
    ~RenameClock()
    {
        stop = true;
        watcher.join();
        if (fd >= 0)
            close(fd);
    }
    RenameClock(const RenameClock &) = delete;
    RenameClock &operator=(const RenameClock &) = delete;

    // Seconds since the epoch the file got its name, or 0 when not seen.
    double at(const QString &path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = seen.find(QFile::encodeName(QFileInfo(path).fileName()).toStdString());
        return found == seen.end() ? 0 : found->second;
    }

private:
    void run()
    {
        alignas(inotify_event) char buffer[1 << 14];
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const double now = nowSeconds();
            const ssize_t n = read(fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0) {
                    std::lock_guard<std::mutex> lock(mutex);
                    seen.emplace(event->name, now);
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

    int fd;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::map<std::string, double> seen; // first moment per name
    std::thread watcher;
};

// One reply and the moment it reached this machine's network stack.
struct TimedReply {
    double at = 0;
    Envelope reply;
};

// A plain WebSocket client of its own for timing replies: one thread connects, sends the
// command once the greeting is in, and waits in poll() for the replies. Each message is
// stamped with the moment the kernel received its bytes (SO_TIMESTAMPNS), so neither this
// process's scheduling nor its reading adds to a measured delay; only korvexd's does.
class TimedJob
{
public:
    // Runs the job to its first reply that is not "SSCANONE" (or the timeout); the replies
    // after the greeting, in order.
    static QList<TimedReply> run(quint16 port, const QString &line, int timeoutMs = 120000)
    {
        TimedJob job;
        std::thread reader([&] { job.exec(port, line.toUtf8(), timeoutMs); });
        reader.join();
        return job.replies;
    }

private:
    ~TimedJob()
    {
        if (fd >= 0)
            close(fd);
    }

    void exec(quint16 port, const QByteArray &line, int timeoutMs)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return;
        const QByteArray handshake = QString("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n"
                                             "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                             "Sec-WebSocket-Key: a29ydmV4LWJlbmNobWFyaw==\r\n"
                                             "Sec-WebSocket-Version: 13\r\n\r\n")
                                         .arg(port)
                                         .toLatin1();
        if (!sendAll(handshake))
            return;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The HTTP answer ends with an empty line; frames follow.
        while (pending.indexOf("\r\n\r\n") < 0)
            if (!receive(deadline))
                return;
        pending.remove(0, pending.indexOf("\r\n\r\n") + 4);
        int greetings = 0;
        for (;;) {
            QByteArray text;
            double at = 0;
            if (!nextText(deadline, text, at))
                return;
            if (++greetings <= 2) {
                if (greetings == 2 && !sendFrame(0x1, line))
                    return;
                continue;
            }
            replies.append({at, Envelope::parse(text)});
            if (replies.last().reply.Cmd != "SSCANONE")
                return;
        }
    }

    bool sendAll(const QByteArray &bytes)
    {
        for (qint64 done = 0; done < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done),
                                     MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // A client frame: final, masked (with a zero mask, which leaves the bytes as they are).
    bool sendFrame(int opcode, const QByteArray &payload)
    {
        QByteArray frame;
        frame.append(char(0x80 | opcode));
        if (payload.size() < 126) {
            frame.append(char(0x80 | payload.size()));
        } else if (payload.size() < 65536) {
            frame.append(char(0x80 | 126));
            frame.append(char(payload.size() >> 8)).append(char(payload.size() & 0xff));
        } else {
            frame.append(char(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8)
                frame.append(char((quint64(payload.size()) >> shift) & 0xff));
        }
        frame.append(QByteArray(4, '\0'));
        frame.append(payload);
        return sendAll(frame);
    }

    // Reads what has arrived; the kernel's receive time of the newest bytes goes to lastAt.
    bool receive(std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
            return false;
        char buffer[1 << 16];
        alignas(cmsghdr) char control[256];
        iovec io{buffer, sizeof buffer};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd, &message, 0);
        if (n <= 0)
            return false;
        double at = nowSeconds();
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec t{};
                std::memcpy(&t, CMSG_DATA(c), sizeof t);
                if (t.tv_sec > 0)
                    at = t.tv_sec + t.tv_nsec / 1e9;
            }
        }
        if (pending.isEmpty())
            firstAt = at;
        lastAt = at;
        pending.append(buffer, int(n));
        return true;
    }

    // The next whole text message and the moment its first bytes arrived; pings are answered.
    bool nextText(std::chrono::steady_clock::time_point deadline, QByteArray &text, double &at)
    {
        QByteArray message;
        double messageAt = 0;
        for (;;) {
            quint64 length = 0;
            int header = 0;
            while (!frameHeader(length, header))
                if (!receive(deadline))
                    return false;
            if (!messageAt)
                messageAt = firstAt;
            while (quint64(pending.size()) < header + length)
                if (!receive(deadline))
                    return false;
            const int opcode = pending[0] & 0x0f;
            const bool final = pending[0] & 0x80;
            const QByteArray payload = pending.mid(header, int(length));
            pending.remove(0, header + int(length));
            // What is left came with the newest bytes.
            firstAt = lastAt;
            if (opcode == 0x9) {
                sendFrame(0xA, payload);
                messageAt = 0;
                continue;
            }
            if (opcode == 0x8)
                return false;
            if (opcode == 0x1 || opcode == 0x0)
                message.append(payload);
            if (final && opcode != 0xA) {
                text = message;
                at = messageAt;
                return true;
            }
            if (opcode == 0xA)
                messageAt = 0;
        }
    }

    // Length and header size of the frame at the front of pending, once its header is in.
    bool frameHeader(quint64 &length, int &header) const
    {
        if (pending.size() < 2)
            return false;
        length = quint8(pending[1]) & 0x7f;
        header = 2;
        if (length == 126) {
            header = 4;
            if (pending.size() < header)
                return false;
            length = (quint64(quint8(pending[2])) << 8) | quint8(pending[3]);
        } else if (length == 127) {
            header = 10;
            if (pending.size() < header)
                return false;
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = (length << 8) | quint8(pending[i]);
        }
        return true;
    }

    int fd = -1;
    QByteArray pending;
    double firstAt = 0; // arrival of the oldest bytes in pending
    double lastAt = 0;  // arrival of the newest
    QList<TimedReply> replies;
};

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

// Seconds the frontend takes to scan the sheets into files of the format by itself. libsane
// reads its configuration folder once per process, so every call shares one.
double frontendAlone(int sheets, const QString &format = "jpg")
{
    static QTemporaryDir simDir;
    static SimEnvironment sim(simDir.path());
    static bool applied = false;
    if (!applied) {
        sim.applyToCurrentProcess();
        applied = true;
    }
    sim.setSheets(SimEnvironment::Dudiv, sheets);
    QTemporaryDir dir;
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
    const int status = scan.Scan(dir.path() + "/page", format, 1, 4, false, false);
    const double seconds = timer.nsecsElapsed() / 1e9;
    scan.CloseDevice();
    scan.Exit();
    return status == 0 ? seconds : 0;
}

void jpegJob()
{
    const int sheets = 50;
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, sheets);
    if (!service.start()) {
        std::printf("jpeg job: korvexd did not start\n");
        return;
    }
    RenameClock clock(service.outDir());
    const double start = nowSeconds();
    const auto replies =
        TimedJob::run(service.home.port(), ScanService::scanLine(settingsFor(service, 3)));
    if (replies.size() != sheets + 1 || replies.last().reply.Cmd != "SSCANALL") {
        std::printf("jpeg job: unexpected end after %d replies\n", int(replies.size()));
        return;
    }
    const double wall = replies.last().at - start;
    QList<double> delays, changeTimeDelays;
    double encode = 0;
    Raster first;
    for (int page = 0; page < sheets; ++page) {
        const QString path = replies[page].reply.Data.section('|', 1);
        delays.append(replies[page].at - clock.at(path));
        changeTimeDelays.append(replies[page].at - completedAt(path));
        const Raster raster = readImage(path).value(0);
        if (!first.isValid())
            first = raster;
        encode += jpegEncodeSeconds(raster);
    }
    const double alone = frontendAlone(sheets);
    std::sort(delays.begin(), delays.end());
    std::sort(changeTimeDelays.begin(), changeTimeDelays.end());
    std::printf("jpeg job: %d pages of %dx%d pixels\n", sheets, first.width, first.height);
    std::printf("  job wall time %.3f s, libjpeg encode sum %.3f s, ratio %.2f (target <= 1.2)\n",
                wall, encode, wall / encode);
    std::printf("  frontend alone %.3f s, service job / frontend alone %.2f\n", alone,
                alone > 0 ? wall / alone : 0.0);
    std::printf("  page named -> SSCANONE received: median %.2f ms (target <= 1 ms, ratio %.2f), "
                "worst %.2f ms (target <= 5 ms, ratio %.2f)\n",
                delays[delays.size() / 2] * 1000, delays[delays.size() / 2] * 1000 / 1.0,
                delays.last() * 1000, delays.last() * 1000 / 5.0);
    std::printf("  (the same from the files' change time, kept to the kernel's tick: median "
                "%.2f ms, worst %.2f ms)\n",
                changeTimeDelays[changeTimeDelays.size() / 2] * 1000,
                changeTimeDelays.last() * 1000);
}

// Seconds one page's share of the document takes in this process: the conversion calls the
// one-shot path makes, on that page alone.
double onePageWork(const QString &page, bool pdf, const QString &scratch)
{
    QFile::remove(scratch + ".tiff");
    QFile::remove(scratch + ".pdf");
    QElapsedTimer timer;
    timer.start();
    if (combine2multiff({page}, scratch + ".tiff", "lzw") != 0)
        return 0;
    if (pdf && convert2pdf(scratch + ".tiff", scratch + ".pdf") != 0)
        return 0;
    return timer.nsecsElapsed() / 1e9;
}

struct DocumentResult {
    long peakKiB = -1;
    double endLatency = 0; // last page complete -> SSCANMUL
    double perPage = 0;    // median of one page's share
    double reference = 0;  // GraphicsMagick on the same pages (PDF only)
};

DocumentResult documentJob(bool pdf, int sheets, bool withGm)
{
    DocumentResult result;
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, sheets);
    if (!service.start())
        return result;
    RenameClock clock(service.imageDir());
    const auto replies = TimedJob::run(
        service.home.port(), ScanService::scanLine(settingsFor(service, pdf ? 6 : 7)), 900000);
    if (replies.isEmpty() || replies.last().reply.Cmd != "SSCANMUL") {
        std::printf("  %s, %d sheets: the job ended after %d replies with %s %d %s\n",
                    pdf ? "mulpdf" : "multiff", sheets, int(replies.size()),
                    replies.isEmpty() ? "nothing" : qPrintable(replies.last().reply.Cmd),
                    replies.isEmpty() ? 0 : replies.last().reply.Code,
                    replies.isEmpty() ? "" : qPrintable(replies.last().reply.Msg));
        return result;
    }
    result.peakKiB = peakResidentKiB(service.process.pid());
    QStringList pages;
    for (int page = 1; page <= sheets; ++page)
        pages.append(QString("%1/img%2.tiff").arg(service.imageDir()).arg(page, 4, 10, QChar('0')));
    const double lastNamed = clock.at(pages.last());
    result.endLatency = replies.last().at - (lastNamed > 0 ? lastNamed : completedAt(pages.last()));

    // At most ten pages, spread over the job, for the per-page reference.
    QList<double> times;
    const int step = std::max(1, sheets / 10);
    for (int page = 0; page < sheets; page += step)
        times.append(onePageWork(pages[page], pdf, service.home.path() + "/one"));
    result.perPage = median(times);

    if (withGm) {
        QProcess gm;
        QElapsedTimer timer;
        timer.start();
        gm.start("gm", QStringList{"convert"} << pages << service.home.path() + "/gm.pdf");
        gm.waitForFinished(-1);
        result.reference = gm.exitCode() == 0 ? timer.nsecsElapsed() / 1e9 : 0;
    }
    return result;
}

void documentJobs(bool withGm, const QString &only)
{
    for (const bool pdf : {true, false}) {
        const char *mode = pdf ? "mulpdf" : "multiff";
        if (!only.isEmpty() && only != mode)
            continue;
        const DocumentResult small = documentJob(pdf, 10, false);
        const DocumentResult large = documentJob(pdf, 50, pdf && withGm);
        if (large.peakKiB < 0 || small.peakKiB < 0) {
            std::printf("%s jobs: failed\n", mode);
            continue;
        }
        std::printf("%s job, 300-dpi colour A4 at instant delivery:\n", mode);
        for (const auto &[sheets, r] : {std::pair<int, DocumentResult>{10, small}, {50, large}})
            std::printf("  %d sheets: last page complete -> SSCANMUL %.3f s, one page's share "
                        "%.3f s (median), ratio %.2f (target <= 1.0)\n",
                        sheets, r.endLatency, r.perPage,
                        r.perPage > 0 ? r.endLatency / r.perPage : 0.0);
        std::printf("  peak RSS of korvexd %.1f MiB at 10 sheets, %.1f MiB at 50 sheets, ratio "
                    "%.2f (target <= 1.2, and <= 120 MiB: ratio %.2f)\n",
                    small.peakKiB / 1024.0, large.peakKiB / 1024.0,
                    double(large.peakKiB) / small.peakKiB, large.peakKiB / 1024.0 / 120);
        if (pdf && withGm)
            std::printf("  50-sheet end of job %.3f s, gm convert of the same pages %.3f s, "
                        "ratio %.3f\n",
                        large.endLatency, large.reference,
                        large.reference > 0 ? large.endLatency / large.reference : 0.0);
    }
}

// Wall time per page of the frontend alone writing TIFF pages, with the strips compressed on a
// second thread and on the reading thread only, rounds of the two interleaved.
void tiffPages()
{
    const int sheets = 5;
    const int rounds = 3;
    QList<double> threaded, single;
    for (int round = 0; round < rounds; ++round) {
        for (const bool worker : {false, true}) {
            TiffWriter::setStripWorker(worker);
            const double seconds = frontendAlone(sheets, "tiff");
            if (seconds <= 0) {
                std::printf("tiff page: the frontend failed\n");
                TiffWriter::setStripWorker(true);
                return;
            }
            (worker ? threaded : single).append(seconds / sheets);
        }
    }
    TiffWriter::setStripWorker(true);
    const double one = median(single);
    const double two = median(threaded);
    std::printf("tiff page, 300-dpi colour A4, frontend alone (median of %d rounds of %d pages, "
                "%d cores): strips on a second thread %.3f s per page, reading thread only "
                "%.3f s, ratio %.2f (target <= 0.6)\n",
                rounds, sheets, QThread::idealThreadCount(), two, one, one > 0 ? two / one : 0.0);
}

// One job at the feeder speed: lag of each page behind the feeder's schedule (the moment its
// last byte is due, counted from the command being sent), and the end-of-job delay.
void keepUpJob(int fileType, const char *mode, int sheets, double pagesPerMinute)
{
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, sheets);
    service.sim.setSpeed(SimEnvironment::Dudiv, pagesPerMinute);
    if (!service.start()) {
        std::printf("  %-8s korvexd did not start\n", mode);
        return;
    }
    const double interval = 60.0 / pagesPerMinute;
    const double start = nowSeconds();
    const auto replies = TimedJob::run(
        service.home.port(), ScanService::scanLine(settingsFor(service, fileType)),
        int(sheets * interval * 1000 * 3 + 60000));
    if (replies.isEmpty() || replies.last().reply.Cmd == "SSCANONE" ||
        (replies.last().reply.Code >= 1000 && replies.last().reply.Code < 2000)) {
        std::printf("  %-8s job failed after %d replies (last %s %d)\n", mode,
                    int(replies.size()),
                    replies.isEmpty() ? "none" : qPrintable(replies.last().reply.Cmd),
                    replies.isEmpty() ? 0 : replies.last().reply.Code);
        return;
    }
    // A page is done when its file is: the page file, its PDF in "pdf" mode, and in the
    // one-document modes the page the document's share starts from.
    QStringList files;
    if (fileType >= 6) {
        for (int page = 1; page <= sheets; ++page)
            files.append(
                QString("%1/img%2.tiff").arg(service.imageDir()).arg(page, 4, 10, QChar('0')));
    } else {
        for (int i = 0; i + 1 < replies.size(); ++i)
            files.append(replies[i].reply.Data.section('|', 1));
    }
    if (files.size() != sheets) {
        std::printf("  %-8s %d pages instead of %d\n", mode, int(files.size()), sheets);
        return;
    }
    QList<double> lags;
    for (int page = 0; page < sheets; ++page)
        lags.append(completedAt(files[page]) - (start + (page + 1) * interval));
    const double first = lags.first();
    const double worst = *std::max_element(lags.begin(), lags.end());
    const double last = lags.last();
    // Growth: the mean lag of the last ten pages against that of the first ten.
    const int tail = std::min(10, sheets / 2);
    double head = 0, end = 0;
    for (int i = 0; i < tail; ++i) {
        head += lags[i] / tail;
        end += lags[sheets - 1 - i] / tail;
    }
    const double endReply = replies.last().at - completedAt(files.last());
    std::printf("  %-8s lag behind the feeder: first %.3f s, worst %.3f s, last %.3f s; "
                "growth over the job %+.3f s; end reply %.3f s after the last page; "
                "ratios to the page interval: worst %.2f, growth %+.2f, end %.2f "
                "(target <= 1.0, growth ~0)\n",
                mode, first, worst, last, end - head, endReply, worst / interval,
                (end - head) / interval, endReply / interval);
}

void keepUp(int sheets, const QString &only)
{
    const double ppm = 60;
    std::printf("keep-up with a %.0f ppm feeder, %d sheets of 300-dpi colour A4 (lag includes "
                "opening the scanner; the page interval is %.1f s):\n",
                ppm, sheets, 60 / ppm);
    const std::pair<int, const char *> modes[] = {{1, "tiff"},   {2, "pnm"},    {3, "jpg"},
                                                   {4, "png"},    {5, "pdf"},    {6, "mulpdf"},
                                                   {7, "multiff"}};
    for (const auto &[fileType, mode] : modes)
        if (only.isEmpty() || only == mode)
            keepUpJob(fileType, mode, sheets, ppm);
}

// A slow page: ten seconds each, so every cancel lands inside a page.
constexpr double slowSpeed = 6;
constexpr int cancelRuns = 7;
// How far into the page the cancel comes.
constexpr int cancelAfterMs = 1500;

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
    const QString part = argc > 1 ? QString(argv[1]) : QString();
    if (part == "cancel-reference")
        return scannerCancelReference();
    const QStringList parts{"jpeg", "document", "document-quick", "tiffpage", "keepup", "cancel"};
    if (!part.isEmpty() && !parts.contains(part)) {
        std::fprintf(stderr, "usage: %s [%s]\n", argv[0], qPrintable(parts.join('|')));
        return 2;
    }
    std::printf("machine: %d cores\n", QThread::idealThreadCount());
    std::fflush(stdout);
    if (part.isEmpty() || part == "jpeg")
        jpegJob();
    if (part.isEmpty() || part.startsWith("document"))
        documentJobs(part != "document-quick", argc > 2 ? QString(argv[2]) : QString());
    if (part.isEmpty() || part == "tiffpage")
        tiffPages();
    if (part.isEmpty() || part == "keepup")
        keepUp(argc > 2 ? std::max(1, atoi(argv[2])) : 50, argc > 3 ? QString(argv[3]) : QString());
    if (part.isEmpty() || part == "cancel")
        cancelJobs(QCoreApplication::applicationFilePath());
    return 0;
}
