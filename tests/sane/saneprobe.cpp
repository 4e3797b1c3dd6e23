// Runs the frontend in a process whose library search path a test controls. With a folder only:
// every operation once, results printed. With a folder, a device and an extension: one page of
// that device scanned into the folder, status and page signals printed; the extension
// "multitiff" scans the batch into one multi-page TIFF file.
#include "sanescan.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SaneScan scan;
    scan.Init();
    if (argc > 3) {
        int pages = 0;
        QObject::connect(&scan, &SaneScan::sglScanOneImageDone, [&](const QString &) { ++pages; });
        QVector<QString> names;
        scan.GetDeviceList(names);
        scan.OpenDevice(QString::fromLocal8Bit(argv[2]));
        // "multitiff": every page of the batch into one TIFF file.
        const bool multi = strcmp(argv[3], "multitiff") == 0;
        const int status = scan.Scan(QString::fromLocal8Bit(argv[1]) + "/page-",
                                     multi ? "tiff" : argv[3], 1, 1, !multi, multi);
        printf("scan=%d pages=%d\n", status, pages);
        scan.CloseDevice();
        return 0;
    }
    printf("before listing: open=%d\n", scan.OpenDevice("test:0"));
    QVector<QString> names;
    const int list = scan.GetDeviceList(names);
    const int open = scan.OpenDevice("test:0");
    scan.SetOption("resolution", "100");
    const int start = scan.start_scan();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    const int result = scan.Scan(folder + "/probe-", "pnm", 1, 1, true, false);
    scan.CancelScan(false);
    printf("list=%d open=%d start=%d scan=%d resolution=%d options=%d\n", list, open, start, result,
           scan.get_resolution(), int(scan.GetAllOptions().size()));
    scan.CloseDevice();
    scan.Exit();
    printf("after exit: list=%d open=%d\n", scan.GetDeviceList(names), scan.OpenDevice("test:0"));
    scan.Exit();
    return 0;
}
