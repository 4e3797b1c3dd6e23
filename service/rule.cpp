#include "rule.h"

namespace
{
std::atomic<bool> ruleDestroyed{false};
}

Rule::~Rule()
{
    ruleDestroyed.store(true);
}

Rule *Rule::instance()
{
    static Rule rule;
    return ruleDestroyed.load() ? nullptr : &rule;
}

Rule::Token Rule::TryAcquire()
{
    // Tokens are never reused, so a stale one can never clear a later holder's flag.
    const Token token = lastToken.fetch_add(1) + 1;
    Token idle = 0;
    return holder.compare_exchange_strong(idle, token) ? token : 0;
}

bool Rule::Release(Token token)
{
    Token expected = token;
    return token != 0 && holder.compare_exchange_strong(expected, 0);
}
