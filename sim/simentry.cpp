// The SANE entry points of one simulated family, named sane_<backend>_<operation> as the
// dll backend of libsane looks them up. SIM_BACKEND and SIM_FAMILY come from the build.

#include "simbackend.h"

#include <new>

// Two levels are needed because ## pastes its operands unexpanded. The extra step replaces
// SIM_BACKEND by its value first, so SIM_ENTRY(open) becomes sane_, that value, an underscore and
// open.
#define SIM_PASTE(prefix, backend, op) prefix##backend##_##op
#define SIM_EXPAND(prefix, backend, op) SIM_PASTE(prefix, backend, op)
#define SIM_ENTRY(op) SIM_EXPAND(sane_, SIM_BACKEND, op)
// C linkage keeps the names unmangled, and default visibility keeps them exported from the shared
// library, so libsane can find them by name.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

// The single backend of this library, a static object built when the library loads; every handle
// below is resolved through it.
sim::SimBackend backend(sim::SimFamily::SIM_FAMILY);

// Runs `f` and turns an escaping exception into a SANE status: nothing may unwind into C.
template <typename F> SANE_Status guarded(F f)
{
    try {
        return f();
    } catch (const std::bad_alloc &) {
        // Allocation failure maps to NO_MEM, and any other exception to IO_ERROR.
        return SANE_STATUS_NO_MEM;
    } catch (...) {
        return SANE_STATUS_IO_ERROR;
    }
}

} // namespace

SIM_EXPORT SANE_Status SIM_ENTRY(init)(SANE_Int *version_code, SANE_Auth_Callback)
{
    return backend.init(version_code);
}

SIM_EXPORT void SIM_ENTRY(exit)(void)
{
    backend.exit();
}

SIM_EXPORT SANE_Status SIM_ENTRY(get_devices)(const SANE_Device ***device_list, SANE_Bool)
{
    return guarded([&] { return backend.getDevices(device_list); });
}

SIM_EXPORT SANE_Status SIM_ENTRY(open)(SANE_String_Const name, SANE_Handle *h)
{
    return guarded([&] { return backend.open(name, h); });
}

SIM_EXPORT void SIM_ENTRY(close)(SANE_Handle h)
{
    backend.close(h);
}

SIM_EXPORT const SANE_Option_Descriptor *SIM_ENTRY(get_option_descriptor)(SANE_Handle h, SANE_Int n)
{
    sim::SimDevice *d = backend.device(h);
    // An unknown handle has no descriptors, so null is returned.
    return d ? d->descriptor(n) : nullptr;
}

SIM_EXPORT SANE_Status SIM_ENTRY(control_option)(SANE_Handle h, SANE_Int n, SANE_Action a, void *v,
                                                 SANE_Int *i)
{
    sim::SimDevice *d = backend.device(h);
    return d ? guarded([&] { return d->control(n, a, v, i); }) : SANE_STATUS_INVAL;
}

SIM_EXPORT SANE_Status SIM_ENTRY(get_parameters)(SANE_Handle h, SANE_Parameters *p)
{
    sim::SimDevice *d = backend.device(h);
    return d ? guarded([&] { return d->parameters(p); }) : SANE_STATUS_INVAL;
}

SIM_EXPORT SANE_Status SIM_ENTRY(start)(SANE_Handle h)
{
    sim::SimDevice *d = backend.device(h);
    return d ? guarded([&] { return d->start(); }) : SANE_STATUS_INVAL;
}

SIM_EXPORT SANE_Status SIM_ENTRY(read)(SANE_Handle h, SANE_Byte *buf, SANE_Int max, SANE_Int *len)
{
    sim::SimDevice *d = backend.device(h);
    // For an unknown handle the length is zeroed here, since SimDevice::read, which zeroes it
    // otherwise, is not reached.
    if (!d && len)
        *len = 0;
    return d ? guarded([&] { return d->read(buf, max, len); }) : SANE_STATUS_INVAL;
}

SIM_EXPORT void SIM_ENTRY(cancel)(SANE_Handle h)
{
    if (sim::SimDevice *d = backend.device(h))
        d->cancel();
}

SIM_EXPORT SANE_Status SIM_ENTRY(set_io_mode)(SANE_Handle h, SANE_Bool non_blocking)
{
    if (!backend.device(h))
        return SANE_STATUS_INVAL;
    // Only blocking reads are offered, since read waits until rows are drawn.
    return non_blocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

SIM_EXPORT SANE_Status SIM_ENTRY(get_select_fd)(SANE_Handle, SANE_Int *)
{
    // No descriptor is offered for select, matching the blocking-only mode above.
    return SANE_STATUS_UNSUPPORTED;
}
