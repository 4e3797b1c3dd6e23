/*
 * Loads libsane.so.1 with dlopen and keeps its entry points as function pointers on SaneLibrary;
 * SaneDevice calls through them for one open handle. A successful init is what lets the destructor
 * call sane_exit, before the library handle is closed. SaneDevice looks an option up by name on
 * every call by walking descriptors from index 1 to the count held in option 0. setText and text
 * choose between the string and word calls by the descriptor's type.
 */
#include "saneclient.h"

#include <dlfcn.h>

#include <cstring>

// The result of dlsym is cast to the type of the member passed in, so each member gets its own
// signature.
template <typename T> static void resolve(void *lib, const char *name, T &fn)
{
    fn = reinterpret_cast<T>(dlsym(lib, name));
}

SaneLibrary::SaneLibrary()
{
    // Kept mapped after dlclose so leak reports of the library can be attributed to it.
    handle_ = dlopen("libsane.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // Without the library every pointer stays null and loaded() reports false.
    if (!handle_)
        return;
    resolve(handle_, "sane_init", init_);
    resolve(handle_, "sane_exit", exit_);
    resolve(handle_, "sane_get_devices", getDevices_);
    resolve(handle_, "sane_open", open_);
    resolve(handle_, "sane_close", close_);
    resolve(handle_, "sane_get_option_descriptor", descriptor_);
    resolve(handle_, "sane_control_option", control_);
    resolve(handle_, "sane_get_parameters", parameters_);
    resolve(handle_, "sane_start", start_);
    resolve(handle_, "sane_read", read_);
    resolve(handle_, "sane_cancel", cancel_);
}

SaneLibrary::~SaneLibrary()
{
    // sane_exit runs only after a successful init, and before dlclose, while the library is still
    // loaded.
    if (initialised_)
        exit_();
    if (handle_)
        dlclose(handle_);
}

SANE_Status SaneLibrary::init()
{
    SANE_Int version = 0;
    SANE_Status s = init_(&version, nullptr);
    initialised_ = s == SANE_STATUS_GOOD;
    return s;
}

QStringList SaneLibrary::deviceNames()
{
    QStringList names;
    const SANE_Device **list = nullptr;
    if (getDevices_(&list, SANE_FALSE) != SANE_STATUS_GOOD)
        return names;
    // The device list ends with a null entry; a null list gives no names.
    for (int i = 0; list && list[i]; ++i)
        names << QString::fromUtf8(list[i]->name);
    return names;
}

SaneDevice::SaneDevice(SaneLibrary &lib, const QString &name) : lib_(lib)
{
    // Resetting the handle on failure makes close() and the destructor skip sane_close.
    openStatus_ = lib_.open_(name.toUtf8().constData(), &handle_);
    if (openStatus_ != SANE_STATUS_GOOD)
        handle_ = nullptr;
}

SaneDevice::~SaneDevice()
{
    close();
}

void SaneDevice::close()
{
    if (handle_)
        lib_.close_(handle_);
    handle_ = nullptr;
}

QStringList SaneDevice::optionNames() const
{
    QStringList names;
    SANE_Int count = 0;
    // Option 0 holds the option count; index 1 onward are descriptors, and group entries and
    // unnamed ones are left out.
    if (lib_.control_(handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return names;
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor *d = lib_.descriptor_(handle_, i);
        if (d && d->type != SANE_TYPE_GROUP && d->name)
            names << QString::fromUtf8(d->name);
    }
    return names;
}

int SaneDevice::optionIndex(const QString &name) const
{
    SANE_Int count = 0;
    lib_.control_(handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr);
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor *d = lib_.descriptor_(handle_, i);
        // Group entries are never matched, even when a group title equals the name sought.
        if (d && d->name && name == QString::fromUtf8(d->name) && d->type != SANE_TYPE_GROUP)
            return i;
    }
    return -1;
}

const SANE_Option_Descriptor *SaneDevice::descriptor(const QString &name) const
{
    const int i = optionIndex(name);
    return i < 0 ? nullptr : lib_.descriptor_(handle_, i);
}

bool SaneDevice::isActive(const QString &name) const
{
    const SANE_Option_Descriptor *d = descriptor(name);
    return d && SANE_OPTION_IS_ACTIVE(d->cap);
}

SANE_Status SaneDevice::setString(const QString &name, const QByteArray &value, SANE_Int *info)
{
    const SANE_Option_Descriptor *d = descriptor(name);
    if (!d)
        return SANE_STATUS_UNSUPPORTED;
    // The buffer has the option's full size and the value is cut to size - 1 bytes, so it always
    // ends in a zero; e.g. size 8 turns "ADF Duplex" into "ADF Dup".
    QByteArray buf(d->size, '\0');
    memcpy(buf.data(), value.constData(), qMin(value.size(), d->size - 1));
    return lib_.control_(handle_, optionIndex(name), SANE_ACTION_SET_VALUE, buf.data(), info);
}

SANE_Status SaneDevice::setWord(const QString &name, SANE_Word value, SANE_Int *info)
{
    const int i = optionIndex(name);
    if (i < 0)
        return SANE_STATUS_UNSUPPORTED;
    return lib_.control_(handle_, i, SANE_ACTION_SET_VALUE, &value, info);
}

QByteArray SaneDevice::getString(const QString &name) const
{
    const SANE_Option_Descriptor *d = descriptor(name);
    if (!d)
        return {};
    QByteArray buf(d->size, '\0');
    if (lib_.control_(handle_, optionIndex(name), SANE_ACTION_GET_VALUE, buf.data(), nullptr) !=
        SANE_STATUS_GOOD)
        return {};
    // Stops at the first zero, so the padding of the buffer is dropped.
    return QByteArray(buf.constData());
}

SANE_Word SaneDevice::getWord(const QString &name) const
{
    SANE_Word w = 0;
    lib_.control_(handle_, optionIndex(name), SANE_ACTION_GET_VALUE, &w, nullptr);
    return w;
}

SANE_Parameters SaneDevice::parameters() const
{
    SANE_Parameters p{};
    lib_.parameters_(handle_, &p);
    return p;
}

// data holds everything read before the first status other than GOOD; a complete page ends with
// SANE_STATUS_EOF.
SANE_Status SaneDevice::readPage(QByteArray &data, SANE_Int chunk)
{
    data.clear();
    QByteArray buf(chunk, '\0');
    for (;;) {
        SANE_Int len = 0;
        SANE_Status s = lib_.read_(handle_, reinterpret_cast<SANE_Byte *>(buf.data()), chunk, &len);
        if (s != SANE_STATUS_GOOD)
            return s;
        data.append(buf.constData(), len);
    }
}

SANE_Status SaneDevice::setText(const QString &name, const QString &value, SANE_Int *info)
{
    const SANE_Option_Descriptor *d = descriptor(name);
    if (!d)
        return SANE_STATUS_UNSUPPORTED;
    switch (d->type) {
    case SANE_TYPE_STRING:
        return setString(name, value.toUtf8(), info);
    case SANE_TYPE_FIXED:
        // Fixed values are given in units and scaled by SANE_FIX, e.g. "12.5" becomes 12.5 * 65536
        // = 819200.
        return setWord(name, SANE_FIX(value.toDouble()), info);
    default:
        // Int, bool and other word types use toInt, which gives 0 for text that is not a number.
        return setWord(name, value.toInt(), info);
    }
}

QString SaneDevice::text(const QString &name) const
{
    const SANE_Option_Descriptor *d = descriptor(name);
    if (!d)
        return {};
    if (d->type == SANE_TYPE_STRING)
        return QString::fromUtf8(getString(name));
    if (d->type == SANE_TYPE_FIXED)
        return QString::number(SANE_UNFIX(getWord(name)));
    return QString::number(getWord(name));
}
