#pragma once

#include <QtGlobal>

#include <atomic>

// Process-wide busy flag: set while a client command or a hotplug enumeration may use SANE.
//
// Ownership: whoever takes the flag gets a token, and only that token clears it.
// - The dispatcher (server thread) takes it for each admitted command. CBASE64, CPREVIEW and
//   words without work give it back at once on the server thread; a command with a thread hands
//   its token to its finish step (main thread), which gives it back once that thread has ended.
// - The hotplug handler (main thread) takes it for its enumeration and gives it back itself.
// - Nothing else clears it: a closing client only tells its own command to stop, and a failing
//   command leaves the release to its finish step.
class Rule
{
public:
    using Token = quint64;

    virtual ~Rule();

    // The single instance, created on first use; null once it has been destroyed at exit.
    static Rule *instance();

    bool GetStatus() const { return holder.load() != 0; }
    // The token of the current holder; 0 when the flag is clear.
    Token Holder() const { return holder.load(); }
    // Takes the flag if it was clear, in one atomic step: the new holder's token, or 0 when it
    // was already taken.
    Token TryAcquire();
    // Clears the flag when token holds it; false (and the flag left as it is) otherwise.
    bool Release(Token token);

private:
    Rule() = default;

    std::atomic<Token> holder{0};
    std::atomic<Token> lastToken{0};
};
