/* A SANE backend that misbehaves on purpose, for tests. One device, "misbehave:0", whose page
 * is described by "misbehave.conf" in SANE_CONFIG_DIR, read again at every open and start, so
 * a test can change it while the frontend runs. One "key = value" a line:
 *   format, depth, pixels, lines, bpl   frame parameters as reported (bpl: what the pixels need)
 *   frames          frames per page; 3 sends red, green and blue frames (default 1)
 *   bytes           bytes delivered per frame (default bpl x lines)
 *   chunk           most bytes one read hands out (default 4096)
 *   overreport      added to the length a read reports, beyond what it was asked for
 *   pages           pages before "no documents" (default 1)
 *   read-delay-ms   pause before every read
 *   stall-ms        pause in the first read of each page (a driver that hangs)
 *   open-delay-ms   pause in every open (slow option reading)
 *   list-delay-ms   pause in every device listing (a slow bus scan)
 *   start-status    status of sane_start (default 0)
 *   params-status   status of sane_get_parameters (default 0)
 *   read-status     status of the read after the last byte (default 5, end of file)
 *   fail-page       the only page whose last read gives read-status (default 0: every page)
 *   record          file that gets a line for every SANE call made while another one ran
 * Sample byte n of a frame has the value n % 251. */
#include <sane/sane.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define ENTRY(op) sane_misbehave_##op

struct behaviour {
    int format, depth, pixels, lines, bpl, frames, bytes, chunk, overreport, pages;
    int read_delay_ms, stall_ms, start_status, params_status, read_status, fail_page,
        open_delay_ms, list_delay_ms;
    char record[512];
};

static struct behaviour b;
static int page, frame, delivered, stalled, page_open, frame_done;
static int calls_in_progress;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static const SANE_Device device = {"0", "korvex", "misbehave", "test scanner"};
static const SANE_Device *devices[] = {&device, NULL};
static const SANE_Option_Descriptor count_option = {
    "", "", "", SANE_TYPE_INT, SANE_UNIT_NONE, sizeof(SANE_Word),
    SANE_CAP_SOFT_DETECT, SANE_CONSTRAINT_NONE, {NULL}};

static void load(void)
{
    char path[1024];
    const char *dir = getenv("SANE_CONFIG_DIR");
    struct behaviour d = {SANE_FRAME_GRAY, 8, 16, 10, -1, 1, -1, 4096, 0, 1, 0, 0, 0, 0,
                          SANE_STATUS_EOF, 0, 0, 0, ""};
    snprintf(path, sizeof path, "%s/misbehave.conf", dir ? dir : ".");
    FILE *f = fopen(path, "r");
    char key[64], value[512];
    while (f && fscanf(f, " %63[^= ] = %511[^\n]", key, value) == 2) {
        int v = atoi(value);
        if (!strcmp(key, "record")) snprintf(d.record, sizeof d.record, "%s", value);
#define KEY(name, field) else if (!strcmp(key, name)) d.field = v;
        KEY("format", format) KEY("depth", depth) KEY("pixels", pixels) KEY("lines", lines)
        KEY("bpl", bpl) KEY("frames", frames) KEY("bytes", bytes) KEY("chunk", chunk)
        KEY("overreport", overreport) KEY("pages", pages) KEY("read-delay-ms", read_delay_ms)
        KEY("stall-ms", stall_ms) KEY("start-status", start_status)
        KEY("params-status", params_status) KEY("read-status", read_status)
        KEY("fail-page", fail_page) KEY("open-delay-ms", open_delay_ms)
        KEY("list-delay-ms", list_delay_ms)
#undef KEY
    }
    if (f) fclose(f);
    if (d.bpl < 0) {
        long long channels = d.format == SANE_FRAME_RGB ? 3 : d.format == 16 ? 4 : 1;
        d.bpl = (int)((d.pixels * channels * d.depth + 7) / 8);
    }
    if (d.bytes < 0) d.bytes = d.lines > 0 ? d.bpl * d.lines : 0;
    b = d;
}

static void pause_ms(int ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (ms > 0 && nanosleep(&t, &t) != 0) {}
}

/* Every entry point runs between enter() and leave(): a call that starts while another is
 * still running is written to the record file. */
static void enter(const char *call)
{
    pthread_mutex_lock(&lock);
    if (calls_in_progress++ > 0 && b.record[0]) {
        FILE *f = fopen(b.record, "a");
        if (f) { fprintf(f, "overlap %s\n", call); fclose(f); }
    }
    pthread_mutex_unlock(&lock);
}

static void leave(void)
{
    pthread_mutex_lock(&lock);
    --calls_in_progress;
    pthread_mutex_unlock(&lock);
}

SANE_Status ENTRY(init)(SANE_Int *version, SANE_Auth_Callback authorize)
{
    (void)authorize;
    if (version) *version = SANE_VERSION_CODE(1, 0, 0);
    load();
    return SANE_STATUS_GOOD;
}

void ENTRY(exit)(void) {}

SANE_Status ENTRY(get_devices)(const SANE_Device ***list, SANE_Bool local_only)
{
    (void)local_only;
    load();
    pause_ms(b.list_delay_ms);
    *list = devices;
    return SANE_STATUS_GOOD;
}

SANE_Status ENTRY(open)(SANE_String_Const name, SANE_Handle *handle)
{
    if (name[0] && strcmp(name, device.name)) return SANE_STATUS_INVAL;
    enter("open");
    load();
    pause_ms(b.open_delay_ms);
    page = 0;
    *handle = (SANE_Handle)&device;
    leave();
    return SANE_STATUS_GOOD;
}

void ENTRY(close)(SANE_Handle handle) { (void)handle; enter("close"); leave(); }

const SANE_Option_Descriptor *ENTRY(get_option_descriptor)(SANE_Handle handle, SANE_Int option)
{
    (void)handle;
    return option == 0 ? &count_option : NULL;
}

SANE_Status ENTRY(control_option)(SANE_Handle handle, SANE_Int option, SANE_Action action,
                                  void *value, SANE_Int *info)
{
    (void)handle;
    if (info) *info = 0;
    if (option != 0 || action != SANE_ACTION_GET_VALUE) return SANE_STATUS_INVAL;
    enter("control_option");
    *(SANE_Word *)value = 1;
    leave();
    return SANE_STATUS_GOOD;
}

SANE_Status ENTRY(get_parameters)(SANE_Handle handle, SANE_Parameters *p)
{
    (void)handle;
    enter("get_parameters");
    p->format = (SANE_Frame)(b.frames == 3 ? SANE_FRAME_RED + frame : b.format);
    p->last_frame = frame + 1 >= b.frames;
    p->depth = b.depth;
    p->pixels_per_line = b.pixels;
    p->lines = b.lines;
    p->bytes_per_line = b.bpl;
    leave();
    return (SANE_Status)b.params_status;
}

SANE_Status ENTRY(start)(SANE_Handle handle)
{
    (void)handle;
    enter("start");
    delivered = 0;
    if (page_open && frame_done && frame + 1 < b.frames) {
        /* the next colour of a three-pass page */
        ++frame;
        frame_done = 0;
        leave();
        return SANE_STATUS_GOOD;
    }
    load();
    SANE_Status status = (SANE_Status)b.start_status;
    if (!status && page >= b.pages) status = SANE_STATUS_NO_DOCS;
    if (!status) {
        ++page;
        frame = frame_done = stalled = 0;
        page_open = 1;
    }
    leave();
    return status;
}

SANE_Status ENTRY(read)(SANE_Handle handle, SANE_Byte *data, SANE_Int max, SANE_Int *length)
{
    (void)handle;
    enter("read");
    *length = 0;
    pause_ms(b.read_delay_ms);
    if (!stalled) {
        stalled = 1;
        pause_ms(b.stall_ms);
    }
    int n = b.bytes - delivered;
    if (!page_open) {
        leave();
        return SANE_STATUS_CANCELLED;
    }
    if (n <= 0) {
        const int status = !b.fail_page || b.fail_page == page ? b.read_status : SANE_STATUS_EOF;
        frame_done = 1;
        if (frame + 1 >= b.frames || status != SANE_STATUS_EOF) page_open = 0;
        leave();
        return (SANE_Status)status;
    }
    if (n > max) n = max;
    if (n > b.chunk) n = b.chunk;
    for (int i = 0; i < n; ++i) data[i] = (SANE_Byte)((delivered + i) % 251);
    delivered += n;
    *length = n + b.overreport;
    leave();
    return SANE_STATUS_GOOD;
}

void ENTRY(cancel)(SANE_Handle handle)
{
    (void)handle;
    enter("cancel");
    page_open = 0;
    leave();
}

SANE_Status ENTRY(set_io_mode)(SANE_Handle handle, SANE_Bool non_blocking)
{
    (void)handle;
    return non_blocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

SANE_Status ENTRY(get_select_fd)(SANE_Handle handle, SANE_Int *fd)
{
    (void)handle;
    (void)fd;
    return SANE_STATUS_UNSUPPORTED;
}
