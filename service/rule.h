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

private:
    Rule() = default;

    std::atomic<bool> status{false};
};
