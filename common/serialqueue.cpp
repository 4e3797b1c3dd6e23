#include "serialqueue.h"

#include <QThreadPool>

SerialQueue::~SerialQueue()
{
    wait();
}

void SerialQueue::post(std::function<void()> task)
{
    std::lock_guard<std::mutex> lock(mutex);
    tasks.push_back(std::move(task));
    if (running)
        return;
    running = true;
    QThreadPool::globalInstance()->start([this] { drain(); });
}

void SerialQueue::wait()
{
    std::unique_lock<std::mutex> lock(mutex);
    idle.wait(lock, [this] { return !running; });
}

// Runs the tasks in order until none is left; the pool thread is then given back.
void SerialQueue::drain()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!tasks.empty()) {
        std::function<void()> task = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
    running = false;
    idle.notify_all();
}
