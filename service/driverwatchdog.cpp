/*
 * Runs a background thread that, while a scan is watched, samples the shared progress counter each
 * tick and calls onStall when the counter has not changed for the timeout. Watch and Unwatch only
 * change state under the mutex, and the thread does all the timing. onStall runs with the mutex
 * released, so it may call Watch or Unwatch without deadlock. The destructor stops and joins the
 * thread.
 */
#include "driverwatchdog.h"

#include <algorithm>

DriverWatchdog::DriverWatchdog(const std::atomic<quint64> &progress, std::chrono::seconds timeout,
                               std::function<void()> onStall)
    : progress(progress), timeout(timeout), onStall(std::move(onStall)), thread([this] { Run(); })
{
}

DriverWatchdog::~DriverWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void DriverWatchdog::Watch()
{
    std::lock_guard<std::mutex> lock(mutex);
    watching = true;
    lastSeen = progress.load();
    lastChange = std::chrono::steady_clock::now();
}

void DriverWatchdog::Unwatch()
{
    std::lock_guard<std::mutex> lock(mutex);
    watching = false;
}

void DriverWatchdog::Run()
{
    // Checked a few times per timeout, at least once a second.
    const auto tick = std::min<std::chrono::milliseconds>(std::chrono::seconds(1),
                                                          std::chrono::milliseconds(timeout) / 4);
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        wake.wait_for(lock, tick);
        if (stopping || !watching)
            continue;
        const auto now = std::chrono::steady_clock::now();
        const quint64 seen = progress.load();
        if (seen != lastSeen) {
            lastSeen = seen;
            lastChange = now;
        } else if (now - lastChange >= timeout) {
            watching = false;
            lock.unlock();
            onStall();
            lock.lock();
        }
    }
}
