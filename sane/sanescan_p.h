#pragma once

#include "frame.h"
#include "optresult.h"
#include "pagewriter.h"

#include <sane/sane.h>

#include <QHash>
#include <QLibrary>
#include <QString>

#include <cstdio>
#include <mutex>

class PageFile;
class PageImage;
class SaneScan;

// The SANE half of SaneScan: the bound library, the open device, its option tables and
// the scanning steps that talk to the backend.
class SaneScanPrivate
{
public:
    explicit SaneScanPrivate(SaneScan &owner) : q(owner) {}

    // Binding and devices (sanescan.cpp).
    void init_sane();
    bool bound() const { return is_bound; }
    int open_device(const SANE_Device *device);

    // Options (saneoptions.cpp).
    void init_options();
    void format_option(int number, const SANE_Option_Descriptor *opt);
    void set_option(const QString &name, const QString &value);
    void inner_set_option(int number, void *value);
    int get_resolution();

    // Scanning: the batch loop (scanloop.cpp) and the frames of one page (pageread.cpp).
    int scanimage(const QString &pathPrefix);
    int scan_page_file(PageFile &file, const QString &pathPrefix, const QByteArray &ext);
    int claim_file(PageFile &file, const QString &pathPrefix, const QByteArray &ext);
    int commit_file(PageFile &file, const QString &pathPrefix, const QByteArray &ext);
    bool skip_number(const QByteArray &name);
    int scan_into(PageWriter &writer);
    int inner_scan(PageWriter &writer);
    int read_streamed(PageWriter &writer, const SANE_Parameters &parm, const PageFormat &format);
    int read_buffered(PageWriter &writer, SANE_Parameters &parm, const PageFormat &format);
    SANE_Status read_frames(SANE_Parameters &parm, PageImage &image, long long limit);
    size_t read_request(const SANE_Parameters &parm) const;
    QByteArray page_name(const QString &pathPrefix, const QByteArray &extension) const;
    void emit_page(const QByteArray &name);

    SaneScan &q;

    SANE_Status (*sane_init)(SANE_Int *, SANE_Auth_Callback) = nullptr;
    void (*sane_exit)() = nullptr;
    SANE_Status (*sane_open)(SANE_String_Const, SANE_Handle *) = nullptr;
    void (*sane_close)(SANE_Handle) = nullptr;
    SANE_Status (*sane_start)(SANE_Handle) = nullptr;
    void (*sane_cancel)(SANE_Handle) = nullptr;
    const SANE_Option_Descriptor *(*sane_get_option_descriptor)(SANE_Handle, SANE_Int) = nullptr;
    SANE_Status (*sane_control_option)(SANE_Handle, SANE_Int, SANE_Action, void *,
                                       SANE_Int *) = nullptr;
    SANE_Status (*sane_get_devices)(const SANE_Device ***, SANE_Bool) = nullptr;
    SANE_String_Const (*sane_strstatus)(SANE_Status) = nullptr;
    SANE_Status (*sane_get_parameters)(SANE_Handle, SANE_Parameters *) = nullptr;
    SANE_Status (*sane_read)(SANE_Handle, SANE_Byte *, SANE_Int, SANE_Int *) = nullptr;

    bool is_bound = false;
    QLibrary library;
    const SANE_Device **device_list = nullptr;
    SANE_Handle device_handle = nullptr;
    // Guards device_handle between the thread that opens and closes the device and a cancel
    // from another thread (sane_cancel may run concurrently with a read, never with a close).
    std::mutex handle_mutex;
    QHash<int, QString> option_names;
    QHash<QString, Opt_Result> options;
    SANE_Byte *read_buffer = nullptr;
    size_t read_buffer_size = 0;
    // Pages go to TIFF: reads ask for lines_per_read rows and problems are printed.
    bool tiff_path = false;
};
