#pragma once

#include <atomic>

// Process-wide busy flag: true while a client command is being handled.
class Rule
{
public:
    virtual ~Rule();

    // The single instance, created on first use; null once it has been destroyed at exit.
    static Rule *instance();

    bool GetStatus() const { return status.load(); }
    void SetStatus(bool busy) { status.store(busy); }
    // Sets the flag if it was clear, in one atomic step; false when it was already set.
    bool TrySetStatus()
    {
        bool idle = false;
        return status.compare_exchange_strong(idle, true);
    }

private:
    Rule() = default;

    std::atomic<bool> status{false};
};
