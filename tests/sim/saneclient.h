#pragma once
// A tiny SANE frontend for the tests: loads Debian's libsane.so.1 at run time and wraps the
// calls the tests need, with RAII for the library session and the device handle.

#include <sane/sane.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class SaneLibrary
{
public:
    SaneLibrary();
    ~SaneLibrary();
    SaneLibrary(const SaneLibrary &) = delete;
    SaneLibrary &operator=(const SaneLibrary &) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // sane_init; sane_exit follows in the destructor.
    SANE_Status init();
    QStringList deviceNames();

    SANE_Status (*init_)(SANE_Int *, SANE_Auth_Callback) = nullptr;
    void (*exit_)() = nullptr;
    SANE_Status (*getDevices_)(const SANE_Device ***, SANE_Bool) = nullptr;
    SANE_Status (*open_)(SANE_String_Const, SANE_Handle *) = nullptr;
    void (*close_)(SANE_Handle) = nullptr;
    const SANE_Option_Descriptor *(*descriptor_)(SANE_Handle, SANE_Int) = nullptr;
    SANE_Status (*control_)(SANE_Handle, SANE_Int, SANE_Action, void *, SANE_Int *) = nullptr;
    SANE_Status (*parameters_)(SANE_Handle, SANE_Parameters *) = nullptr;
    SANE_Status (*start_)(SANE_Handle) = nullptr;
    SANE_Status (*read_)(SANE_Handle, SANE_Byte *, SANE_Int, SANE_Int *) = nullptr;
    void (*cancel_)(SANE_Handle) = nullptr;

private:
    void *handle_ = nullptr;
    bool initialised_ = false;
};

// One open device.
class SaneDevice
{
public:
    SaneDevice(SaneLibrary &lib, const QString &name);
    ~SaneDevice();
    SaneDevice(const SaneDevice &) = delete;
    SaneDevice &operator=(const SaneDevice &) = delete;

    SANE_Status openStatus() const { return openStatus_; }
    SANE_Handle handle() const { return handle_; }
    void close();

    int optionIndex(const QString &name) const; // -1 when missing
    const SANE_Option_Descriptor *descriptor(const QString &name) const;
    bool isActive(const QString &name) const;
    QStringList optionNames() const;

    SANE_Status setString(const QString &name, const QByteArray &value, SANE_Int *info = nullptr);
    SANE_Status setWord(const QString &name, SANE_Word value, SANE_Int *info = nullptr);
    QByteArray getString(const QString &name) const;
    SANE_Word getWord(const QString &name) const;
    // Sets or reads a value written as text, by the option's type (fixed values in units).
    SANE_Status setText(const QString &name, const QString &value, SANE_Int *info = nullptr);
    QString text(const QString &name) const;

    SANE_Status start() { return lib_.start_(handle_); }
    SANE_Parameters parameters() const;
    // Reads the page until a status other than GOOD; returns that status (EOF for a full page).
    SANE_Status readPage(QByteArray &data, SANE_Int chunk = 65536);
    void cancel() { lib_.cancel_(handle_); }

private:
    SaneLibrary &lib_;
    SANE_Handle handle_ = nullptr;
    SANE_Status openStatus_;
};
