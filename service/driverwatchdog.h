#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Watches a running scan for a driver that stopped answering: while watching, when the
// progress counter has not moved for the timeout, onStall is called once, on the watchdog's
// own thread (the scan's thread is stuck inside the driver and cannot act).
class DriverWatchdog
{
public:
    DriverWatchdog(const std::atomic<quint64> &progress, std::chrono::seconds timeout,
                   std::function<void()> onStall);
    ~DriverWatchdog();
    DriverWatchdog(const DriverWatchdog &) = delete;
    DriverWatchdog &operator=(const DriverWatchdog &) = delete;

    // A scan begins (the time without progress counts from now) or ends.
    void Watch();
    void Unwatch();

private:
    void Run();

    const std::atomic<quint64> &progress;
    const std::chrono::seconds timeout;
    const std::function<void()> onStall;
    std::mutex mutex;
    std::condition_variable wake;
    bool watching = false;
    bool stopping = false;
    quint64 lastSeen = 0;
    std::chrono::steady_clock::time_point lastChange;
    std::thread thread;
};
