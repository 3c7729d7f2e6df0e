#include "custom_rules/CustomRules.hpp"

#include "lib/Unicode.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace dictel::custom_rules {

namespace {

struct Rule {
    std::string key; // the spoken text, lower-cased
    std::string written;
};

// Rules in the order they were added; no two share a key.
struct Store {
    std::shared_mutex lock;
    std::vector<Rule> rules;
};

Store &store() {
    static Store instance;
    return instance;
}

} // namespace

void add_rule(std::string_view spoken, std::string_view written) {
    std::string key = unicode::to_lower(spoken);
    Store &s = store();
    std::unique_lock writing(s.lock);
    const auto found = std::find_if(s.rules.begin(), s.rules.end(), [&](const Rule &rule) { return rule.key == key; });
    if (found != s.rules.end())
        found->written = std::string(written);
    else
        s.rules.push_back({std::move(key), std::string(written)});
}

bool remove_rule(std::string_view spoken) {
    const std::string key = unicode::to_lower(spoken);
    Store &s = store();
    std::unique_lock writing(s.lock);
    return std::erase_if(s.rules, [&](const Rule &rule) { return rule.key == key; }) > 0;
}

void clear_rules() {
    Store &s = store();
    std::unique_lock writing(s.lock);
    s.rules.clear();
}

std::size_t rule_count() {
    Store &s = store();
    std::shared_lock reading(s.lock);
    return s.rules.size();
}

std::optional<std::string> parse(std::string_view text) {
    Store &s = store();
    {
        std::shared_lock reading(s.lock);
        if (s.rules.empty()) // the usual case: no text needs folding
            return std::nullopt;
    }
    const std::string key = unicode::trim_white_space(unicode::to_lower(text));
    std::shared_lock reading(s.lock);
    for (const Rule &rule : s.rules)
        if (rule.key == key)
            return rule.written;
    return std::nullopt;
}

} // namespace dictel::custom_rules
