#pragma once

#include "optresult.h"

#include <sane/sane.h>

#include <QHash>
#include <QLibrary>
#include <QString>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <tiffio.h>

class SaneScan;

// The frame kind of a frame as a plain number: backends also send kinds beyond the
// enumeration's own values (infrared, RGBI), which the enumeration type cannot hold.
inline int frame_kind(const SANE_Parameters &p)
{
    int kind;
    static_assert(sizeof kind == sizeof p.format, "frame kinds are int-sized");
    memcpy(&kind, &p.format, sizeof kind);
    return kind;
}

// Frame kind names used in progress lines.
const char *format2name(int frame);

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

    // Scanning (scanloop.cpp, tiffscan.cpp).
    int scanimage(const QString &pathPrefix);
    int scantomultitiff(const QString &pathPrefix);
    int inner_scan(FILE *file);
    int inner_scan_to_tiff(TIFF *tif, int resolution);
    int scan_page_file(const QByteArray &name);
    int scan_tiff_file(const QByteArray &name);
    QByteArray page_name(const QString &pathPrefix, const char *extension) const;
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
};
