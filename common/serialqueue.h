#pragma once
// Tasks that must run one after another, off the caller's thread, on the process's shared
// worker pool (Qt's global thread pool: never more threads than cores, shared by every
// queue). A queue occupies at most one pool thread at a time, and only while it has work.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class SerialQueue
{
public:
    SerialQueue() = default;
    // Waits for the tasks already posted.
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    // Appends a task; it runs after every task posted before it. Must not throw.
    void post(std::function<void()> task);
    // Returns once every task posted so far has run.
    void wait();

private:
    void drain();

    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks; // guarded by mutex
    bool running = false; // a pool thread is draining the queue; guarded by mutex
};
