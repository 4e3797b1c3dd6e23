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
