// Runs every frontend operation once and prints the results, so that a test can watch the
// frontend in a process whose library search path it controls.
#include "sanescan.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SaneScan scan;
    scan.Init();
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
