#pragma once

#include "optresult.h"
#include "pagewriter.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class SaneScanPrivate;

// The service's only door to scanners: binds the SANE library at run time, lists and opens
// devices, describes and sets their options and scans pages into image files.
class SaneScan : public QObject
{
    Q_OBJECT
public:
    explicit SaneScan(QObject *parent = nullptr);
    ~SaneScan() override;

    void Init();
    void Exit();
    int GetDeviceList(QVector<QString> &names);
    int OpenDevice(QString name);
    void CloseDevice();
    int start_scan();
    void cancel_scan();
    void CancelScan(bool flagOnly);
    void init_optencnname();

    QHash<QString, Opt_Result> GetAllOptions();
    void SetOption(QString name, QString value);
    int get_resolution();

    int Scan(QString pathPrefix, QString extension, int startNumber, int numberWidth,
             bool singlePage, bool multiTiff);

    // Scanning thread, before the first byte of a file whose name carries number is written:
    // lets the owner record the number as used, so a crash never hands it out twice.
    std::function<void(int number)> numberClaimed;
    // Scanning thread: the rows of each page file as they are written, and whether the page
    // ended with its file complete (told before the page's signal).
    RowTap rowTap;
    // Moves on each time the driver returns from a start or a read: a sign of life for a
    // watchdog on another thread.
    std::atomic<quint64> driverProgress{0};

    int lines_per_read = 200;
    int verbose = 0;
    bool multi_tiff = false;
    int page_number = 1;
    std::atomic<bool> cancel_requested{false};
    int batch_number = 1;
    int output_format = 1;
    int resolution = 0;
    QString extension;
    int number_width = 1;
    bool single_page = false;

signals:
    void sigGetDeviceDone();
    void sglScanOneImageDone(QString imgPath);
    void sglScanAllImageDone();

private:
    friend class SaneScanPrivate;
    std::unique_ptr<SaneScanPrivate> d;
};
