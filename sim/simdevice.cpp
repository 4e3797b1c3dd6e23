/*
 * Runs one open simulated scanner. control() applies option settings and records each attempt.
 * start() rereads the family's behaviour file, feeds a sheet and starts a thread that draws the
 * page into pageData_. read() hands the drawn bytes out at the configured speed. The render thread
 * and read() share renderedBytes_ under renderMutex_, while cancel() only sets cancelled_, which
 * the waits poll every 10 ms. A page goes from Idle to Scanning in start() and to Done once every
 * byte is read.
 */
#include "simdevice.h"

#include "simrecord.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace sim
{

SimDevice::SimDevice(SimFamily family, std::string name, const SimBehaviour &behaviour)
    : family_(family), name_(std::move(name)), options_(family), record_(behaviour.record),
      loadedSheets_(behaviour.sheets), remaining_(behaviour.sheets)
{
}

SimDevice::~SimDevice()
{
    // The render thread writes pageData_ and reads page_, so it is joined here, before those
    // members are destroyed.
    stopRendering();
}

void SimDevice::stopRendering()
{
    if (!renderer_.joinable())
        return;
    stopRender_ = true;
    renderer_.join();
    // Cleared after the join so that the next page's thread draws in full.
    stopRender_ = false;
}

void SimDevice::render()
{
    const int lines = format_.lines;
    // Row y lands at y * rowBytes_, so renderedBytes_ always counts whole rows: 8 * rowBytes_
    // after y = 7. When stopRender_ ends the loop early, it keeps its last published value.
    for (int y = 0; y < lines && !stopRender_; ++y) {
        page_->row(y, pageData_.get() + static_cast<size_t>(y) * rowBytes_);
        // Readers are woken every few rows; waking them for each would cost more than it saves.
        if (y % 8 == 7 || y == lines - 1) {
            std::lock_guard<std::mutex> lock(renderMutex_);
            renderedBytes_ = static_cast<long long>(y + 1) * static_cast<long long>(rowBytes_);
            rendered_.notify_all();
        }
    }
}

long long SimDevice::awaitRows(long long bytes)
{
    // Large requests get what is drawn once a sizeable part is there, so that the host can work
    // on the first rows while the rest are drawn; small ones get all they asked for. No read
    // hands out more than a slice that stays in the processor's cache until the host has
    // encoded it.
    const long long enough = std::min<long long>(bytes, 256 * 1024);
    // Since enough never exceeds 256 KiB, slice is always 1 MiB. A 4 MiB request waits for 256 KiB
    // of undelivered rows and gets at most 1 MiB; a 4096-byte request waits for all 4096.
    const long long slice = std::max<long long>(enough, 1024 * 1024);
    std::unique_lock<std::mutex> lock(renderMutex_);
    // The wait is timed because cancel() sets cancelled_ without notifying rendered_; read()
    // discards what a cancelled wait returns.
    while (renderedBytes_ - delivered_ < enough && !cancelled_)
        rendered_.wait_for(lock, std::chrono::milliseconds(10));
    return std::min({bytes, slice, renderedBytes_ - delivered_});
}

SANE_Status SimDevice::control(SANE_Int n, SANE_Action action, void *value, SANE_Int *info)
{
    if (info)
        *info = 0;
    // Queries go straight to the option set unrecorded; only SET_VALUE and SET_AUTO are recorded.
    const bool set = action == SANE_ACTION_SET_VALUE || action == SANE_ACTION_SET_AUTO;
    if (!set)
        return options_.control(n, action, value, info);
    // The line starts as DEVICE_BUSY with no info bits, and that is what stands for a setting made
    // mid-page; recordOrder_ numbers this device's settings from 1.
    SimRecordLine line{++recordOrder_,
                       std::string(familyName(family_)) + ":" + name_,
                       "",
                       options_.describe(n, action, value),
                       SANE_STATUS_DEVICE_BUSY,
                       0};
    if (const SANE_Option_Descriptor *d = options_.descriptor(n))
        line.option = d->name ? d->name : "";
    // Options are fixed while a page is being delivered, as on a real scanner.
    if (state_ != State::Scanning || cancelled_)
        line.status = options_.control(n, action, value, &line.info);
    if (info)
        *info = line.info;
    appendRecord(record_, line);
    return line.status;
}

SANE_Status SimDevice::pageFormat(SimPageFormat &format) const
{
    const SimArea a = options_.scanArea();
    format.dpi = options_.word(SANE_NAME_SCAN_RESOLUTION, 200);
    // Sizes are the extent times dpi over 25.4, rounded: 210 at 200 dpi gives lround(1653.5) =
    // 1654 pixels, and 297 gives 2339 lines.
    format.width = static_cast<int>(std::lround(std::fabs(a.brx - a.tlx) * format.dpi / 25.4));
    format.lines = static_cast<int>(std::lround(std::fabs(a.bry - a.tly) * format.dpi / 25.4));
    const std::string mode = options_.text(SANE_NAME_SCAN_MODE);
    if (mode == SANE_VALUE_SCAN_MODE_LINEART) {
        format.colour = SimColour::Lineart;
        format.depth = 1;
    } else {
        format.colour = mode == SANE_VALUE_SCAN_MODE_COLOR ? SimColour::Color : SimColour::Gray;
        format.depth = options_.word(SANE_NAME_BIT_DEPTH, 8);
    }
    format.threshold = options_.word(SANE_NAME_THRESHOLD, 128);
    return format.width > 0 && format.lines > 0 ? SANE_STATUS_GOOD : SANE_STATUS_INVAL;
}

SANE_Status SimDevice::parameters(SANE_Parameters *params) const
{
    if (!params)
        return SANE_STATUS_INVAL;
    SimPageFormat f = format_;
    // While Scanning or Done, the format frozen by start() is reported; when Idle it is recomputed
    // from the options, and an invalid area gives 0 by 0.
    if (state_ == State::Idle && pageFormat(f) != SANE_STATUS_GOOD)
        f.width = f.lines = 0;
    params->format = f.colour == SimColour::Color ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    params->last_frame = SANE_TRUE;
    params->pixels_per_line = f.width;
    params->lines = f.lines;
    params->depth = f.depth;
    params->bytes_per_line = SimPage(f, 0).bytesPerLine();
    return SANE_STATUS_GOOD;
}

SANE_Status SimDevice::feedSheet(const SimBehaviour &b)
{
    const std::string source = options_.text(SANE_NAME_SCAN_SOURCE);
    // No document outranks a jam. The jam is tested before the flatbed case, so flatbed scans jam
    // too, and a jam drops any pending back side.
    if (b.noDocs)
        return SANE_STATUS_NO_DOCS;
    // pagesStarted_ counts pages already begun, so jamAfter = 2 lets two pages through and the
    // third start() jams.
    if (b.jamAfter >= 0 && pagesStarted_ >= b.jamAfter) {
        backPending_ = false;
        return SANE_STATUS_JAMMED;
    }
    if (source == "Flatbed")
        return SANE_STATUS_GOOD;
    // The start after a duplex sheet delivers its back without taking another sheet. With 2 sheets
    // in ADF Duplex, the starts give front, back, front, back, then NO_DOCS.
    if (backPending_) {
        backPending_ = false;
        return SANE_STATUS_GOOD;
    }
    if (remaining_ <= 0)
        return SANE_STATUS_NO_DOCS;
    --remaining_;
    backPending_ = source.find("Duplex") != std::string::npos;
    return SANE_STATUS_GOOD;
}

SANE_Status SimDevice::start()
{
    // exchange both reads and clears the flag, so a cancel abandons only the page it interrupted.
    if (cancelled_.exchange(false)) {
        state_ = State::Idle;
        backPending_ = false;
    }
    if (state_ == State::Scanning)
        return SANE_STATUS_DEVICE_BUSY;
    // Reread on every start, so edits to the file take effect at the next page.
    const SimBehaviour b = loadBehaviour(familyName(family_));
    if (std::find(b.devices.begin(), b.devices.end(), name_) == b.devices.end())
        return SANE_STATUS_IO_ERROR; // unplugged while open
    record_ = b.record;
    if (b.sheets != loadedSheets_) {
        loadedSheets_ = b.sheets;
        remaining_ = b.sheets; // the feeder was loaded anew
    }
    if (b.coverOpen)
        return SANE_STATUS_COVER_OPEN;
    SimPageFormat f;
    if (pageFormat(f) != SANE_STATUS_GOOD)
        return SANE_STATUS_INVAL;
    if (SANE_Status s = feedSheet(b); s != SANE_STATUS_GOOD)
        return s;
    // The old page's thread must finish before page_, the buffer and renderer_ are replaced;
    // assigning to a joinable std::thread calls std::terminate.
    stopRendering();
    format_ = f;
    page_ = std::make_unique<SimPage>(f, ++pagesStarted_);
    rowBytes_ = static_cast<size_t>(page_->bytesPerLine());
    delivered_ = 0;
    total_ = static_cast<long long>(rowBytes_) * f.lines;
    if (pageCapacity_ < static_cast<size_t>(total_)) {
        pageData_.reset(new uint8_t[static_cast<size_t>(total_)]);
        pageCapacity_ = static_cast<size_t>(total_);
    }
    renderedBytes_ = 0;
    renderer_ = std::thread(&SimDevice::render, this);
    // ioErrorPage counts from 1 because pagesStarted_ is already incremented; that page fails
    // after half its bytes.
    failAt_ = b.ioErrorPage == pagesStarted_ ? total_ / 2 : -1;
    pageSeconds_ = b.pagesPerMinute > 0 ? 60.0 / b.pagesPerMinute : 0;
    pageStart_ = std::chrono::steady_clock::now();
    state_ = State::Scanning;
    return SANE_STATUS_GOOD;
}

bool SimDevice::pace(long long bytes)
{
    if (pageSeconds_ <= 0)
        return !cancelled_;
    // The deadline is proportional to the share of the page delivered after this chunk. With 2
    // seconds a page, 1000000 bytes in all, none delivered and 10000 asked, it falls 20 ms after
    // start().
    const auto due =
        pageStart_ +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(pageSeconds_ * (delivered_ + bytes) / total_));
    while (!cancelled_) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= due)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            due - now, std::chrono::milliseconds(10)));
    }
    return false;
}

SANE_Status SimDevice::read(SANE_Byte *data, SANE_Int maxLength, SANE_Int *length)
{
    if (length)
        *length = 0;
    if (!data || !length || maxLength < 0)
        return SANE_STATUS_INVAL;
    if (cancelled_) {
        state_ = State::Idle;
        return SANE_STATUS_CANCELLED;
    }
    if (state_ == State::Idle)
        return SANE_STATUS_INVAL;
    if (state_ == State::Done)
        return SANE_STATUS_EOF;
    // Earlier reads are capped to stop exactly at failAt_, so the read that reaches it is the one
    // that fails.
    if (delivered_ == failAt_) {
        state_ = State::Idle;
        backPending_ = false;
        return SANE_STATUS_IO_ERROR;
    }
    long long n = std::min<long long>(maxLength, total_ - delivered_);
    if (failAt_ >= 0)
        n = std::min(n, failAt_ - delivered_);
    // Paced reads take at most a hundredth of the page, or one row if that is larger, so delivery
    // advances in even steps.
    if (pageSeconds_ > 0)
        n = std::min(n, std::max<long long>(static_cast<long long>(rowBytes_), total_ / 100));
    if (!pace(n)) {
        state_ = State::Idle;
        return SANE_STATUS_CANCELLED;
    }
    // n may shrink to what is drawn, so length can fall short of maxLength mid-page; a maxLength
    // of 0 returns GOOD with nothing copied.
    n = awaitRows(n);
    if (cancelled_) {
        state_ = State::Idle;
        return SANE_STATUS_CANCELLED;
    }
    std::memcpy(data, pageData_.get() + delivered_, static_cast<size_t>(n));
    delivered_ += n;
    *length = static_cast<SANE_Int>(n);
    if (delivered_ == total_)
        state_ = State::Done;
    return SANE_STATUS_GOOD;
}

} // namespace sim
