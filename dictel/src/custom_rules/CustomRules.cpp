#include "custom_rules/CustomRules.hpp"

#include "lib/Unicode.hpp"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace dictel::custom_rules {

namespace {

// Spoken key (lower-cased) to written text. Keys are unique and looked up whole, so the order rules
// were added in cannot show: a hash map keeps adding and looking up constant in time.
struct Store {
    std::shared_mutex lock;
    std::unordered_map<std::string, std::string> rules;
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
    s.rules.insert_or_assign(std::move(key), std::string(written));
}

bool remove_rule(std::string_view spoken) {
    const std::string key = unicode::to_lower(spoken);
    Store &s = store();
    std::unique_lock writing(s.lock);
    return s.rules.erase(key) > 0;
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
    if (const auto found = s.rules.find(key); found != s.rules.end())
        return found->second;
    return std::nullopt;
}

} // namespace dictel::custom_rules
