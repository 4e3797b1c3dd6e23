/* A one-device SANE library whose page is shaped by environment variables, for pages the test
 * backend cannot produce: FAKE_FORMAT (frame kind), FAKE_DEPTH, FAKE_PIXELS (per line),
 * FAKE_LINES (announced, -1 for unknown), FAKE_BYTES (actually delivered). One page, then
 * "no documents". Sample byte n of the page has the value n % 251. */
#include <sane/sane.h>

#include <stdlib.h>
#include <string.h>

/* Reads an integer from the environment: an unset variable gives the fallback, and a value atoi
   cannot parse gives 0. For example, FAKE_LINES=-1 announces an unknown line count. */
static int setting(const char *name, int fallback)
{
    const char *v = getenv(name);
    return v ? atoi(v) : fallback;
}

/* sane_open accepts only this name, and the handle it gives out is this struct's address. */
static const SANE_Device device = {"fake:0", "korvex", "fake", "test page"};
static const SANE_Device *devices[] = {&device, NULL};
/* Option 0, the option count. sane_control_option reports it as 1, so the device shows no other
   options. */
static SANE_Option_Descriptor count_option = {"",
                                              "Number of options",
                                              "",
                                              SANE_TYPE_INT,
                                              SANE_UNIT_NONE,
                                              sizeof(SANE_Word),
                                              SANE_CAP_SOFT_DETECT,
                                              SANE_CONSTRAINT_NONE,
                                              {NULL}};
/* Bytes handed out so far for the page. sane_start resets it, and sane_read uses it both as the
   sample offset and to know when to stop. */
static long delivered;
static long total;
/* Counts calls to sane_start. Nothing resets it, not even close or cancel, so the process yields
   one page in its whole lifetime. */
static int pages;

SANE_Status sane_init(SANE_Int *version, SANE_Auth_Callback authorize)
{
    (void)authorize;
    if (version)
        *version = SANE_VERSION_CODE(1, 0, 0);
    return SANE_STATUS_GOOD;
}

void sane_exit(void) {}

SANE_Status sane_get_devices(const SANE_Device ***list, SANE_Bool local_only)
{
    (void)local_only;
    *list = devices;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_open(SANE_String_Const name, SANE_Handle *handle)
{
    if (strcmp(name, device.name) != 0)
        return SANE_STATUS_INVAL;
    *handle = (SANE_Handle)&device;
    return SANE_STATUS_GOOD;
}

void sane_close(SANE_Handle handle)
{
    (void)handle;
}

const SANE_Option_Descriptor *sane_get_option_descriptor(SANE_Handle handle, SANE_Int option)
{
    (void)handle;
    return option == 0 ? &count_option : NULL;
}

SANE_Status sane_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action,
                                void *value, SANE_Int *info)
{
    (void)handle;
    (void)info;
    if (option != 0 || action != SANE_ACTION_GET_VALUE)
        return SANE_STATUS_INVAL;
    *(SANE_Word *)value = 1;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_get_parameters(SANE_Handle handle, SANE_Parameters *p)
{
    (void)handle;
    const int format = setting("FAKE_FORMAT", SANE_FRAME_GRAY);
    /* RGB frames have 3 channels, format 16 has 4, and every other format has 1. */
    const int channels = (format == SANE_FRAME_RGB) ? 3 : (format == 16 ? 4 : 1);
    p->format = (SANE_Frame)format;
    p->last_frame = SANE_TRUE;
    p->depth = setting("FAKE_DEPTH", 8);
    p->pixels_per_line = setting("FAKE_PIXELS", 16);
    p->lines = setting("FAKE_LINES", 10);
    /* Rounded up to whole bytes. The defaults give (16 x 1 x 8 + 7) / 8 = 16 bytes a line, and 16
       x 10 lines = 160, which matches the FAKE_BYTES default. For 16 grey pixels at depth 1 it is
       (16 + 7) / 8 = 2. */
    p->bytes_per_line = (p->pixels_per_line * channels * p->depth + 7) / 8;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_start(SANE_Handle handle)
{
    (void)handle;
    if (pages++ > 0)
        return SANE_STATUS_NO_DOCS;
    delivered = 0;
    /* Can differ from bytes_per_line x lines, so a test can deliver a short or an overlong page. */
    total = setting("FAKE_BYTES", 160);
    return SANE_STATUS_GOOD;
}

SANE_Status sane_read(SANE_Handle handle, SANE_Byte *data, SANE_Int max, SANE_Int *length)
{
    (void)handle;
    long n = total - delivered;
    if (n <= 0) {
        *length = 0;
        return SANE_STATUS_EOF;
    }
    if (n > max)
        n = max;
    /* Capping each read at 37 bytes splits a page into many short reads that do not line up with
       scan lines. The default 160 bytes arrive as 37, 37, 37, 37 and 12, then EOF. */
    if (n > 37)
        n = 37;
    for (long i = 0; i < n; ++i)
        data[i] = (SANE_Byte)((delivered + i) % 251);
    delivered += n;
    *length = (SANE_Int)n;
    return SANE_STATUS_GOOD;
}

void sane_cancel(SANE_Handle handle)
{
    (void)handle;
}

SANE_String_Const sane_strstatus(SANE_Status status)
{
    (void)status;
    return "fake status";
}
