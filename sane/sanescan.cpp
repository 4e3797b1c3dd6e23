#include "sanescan.h"
#include "sanescan_p.h"

#include <csignal>

SaneScan::SaneScan(QObject *parent) : QObject(parent), d(new SaneScanPrivate(*this)) {}

SaneScan::~SaneScan() = default;

void SaneScan::Init()
{
    d->library.setFileNameAndVersion(QStringLiteral("sane"), 1);
    if (!d->library.load())
        return;
    // Backends that read in a thread of their own write into a pipe that a cancelled page
    // closes early; that must end their write with an error, not the whole process.
    struct sigaction current;
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        signal(SIGPIPE, SIG_IGN);
    d->init_sane();
}

namespace
{
// Resolves one entry point into a typed function pointer; false when the symbol is missing.
template <typename Fn> bool resolve(QLibrary &library, const char *symbol, Fn &target)
{
    target = reinterpret_cast<Fn>(library.resolve(symbol));
    return target != nullptr;
}
} // namespace

// Binds the twelve entry points; the library is only used when every one of them was found.
void SaneScanPrivate::init_sane()
{
    bool ok = true;
    ok &= resolve(library, "sane_init", sane_init);
    ok &= resolve(library, "sane_exit", sane_exit);
    ok &= resolve(library, "sane_open", sane_open);
    ok &= resolve(library, "sane_close", sane_close);
    ok &= resolve(library, "sane_start", sane_start);
    ok &= resolve(library, "sane_cancel", sane_cancel);
    ok &= resolve(library, "sane_get_option_descriptor", sane_get_option_descriptor);
    ok &= resolve(library, "sane_control_option", sane_control_option);
    ok &= resolve(library, "sane_get_devices", sane_get_devices);
    ok &= resolve(library, "sane_strstatus", sane_strstatus);
    ok &= resolve(library, "sane_get_parameters", sane_get_parameters);
    ok &= resolve(library, "sane_read", sane_read);
    is_bound = ok;
    if (!is_bound)
        return;
    SANE_Int version = 0;
    sane_init(&version, nullptr);
}

void SaneScan::Exit()
{
    if (!d->bound())
        return;
    d->sane_exit();
    // The list belongs to the library and dies with it; the handle too.
    d->device_list = nullptr;
    d->device_handle = nullptr;
    d->is_bound = false;
}

int SaneScan::GetDeviceList(QVector<QString> &names)
{
    if (!d->bound())
        return 12;
    const SANE_Device **list = nullptr;
    if (d->sane_get_devices(&list, SANE_TRUE) != SANE_STATUS_GOOD) {
        d->device_list = nullptr;
        return 12;
    }
    d->device_list = list;
    if (!list || !list[0])
        return 12;
    for (int i = 0; list[i]; ++i)
        names.append(QString::fromLocal8Bit(list[i]->name));
    return 0;
}

int SaneScan::OpenDevice(QString name)
{
    if (!d->bound() || !d->device_list || !d->device_list[0])
        return 12;
    const QByteArray wanted = name.toLocal8Bit();
    for (int i = 0; d->device_list[i]; ++i) {
        if (wanted == d->device_list[i]->name)
            return d->open_device(d->device_list[i]);
    }
    return 12;
}

int SaneScanPrivate::open_device(const SANE_Device *device)
{
    SANE_Handle handle = nullptr;
    SANE_Status status = sane_open(device->name, &handle);
    if (status != SANE_STATUS_GOOD)
        return status;
    {
        std::lock_guard<std::mutex> lock(handle_mutex);
        device_handle = handle;
    }
    init_options();
    return 0;
}

void SaneScan::CloseDevice()
{
    std::lock_guard<std::mutex> lock(d->handle_mutex);
    if (!d->device_handle)
        return;
    d->sane_close(d->device_handle);
    d->device_handle = nullptr;
}

int SaneScan::start_scan()
{
    if (!d->device_handle)
        return SANE_STATUS_UNSUPPORTED;
    const int status = d->sane_start(d->device_handle);
    driverProgress.fetch_add(1, std::memory_order_relaxed);
    return status;
}

void SaneScan::cancel_scan()
{
    std::lock_guard<std::mutex> lock(d->handle_mutex);
    if (d->device_handle)
        d->sane_cancel(d->device_handle);
}

void SaneScan::CancelScan(bool flagOnly)
{
    cancel_requested.store(true, std::memory_order_seq_cst);
    if (!flagOnly)
        cancel_scan();
}

// Placeholder of the option name translation hook; intentionally empty.
void SaneScan::init_optencnname() {}
