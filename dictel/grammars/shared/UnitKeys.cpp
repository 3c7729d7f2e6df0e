#include "UnitKeys.hpp"

#include "en/ClassifyParts.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/Tags.hpp"

namespace dictel::grammars::shared {

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

Fst before_unit_key(const std::string &key) {
    const Fst blanks = erase(plus(accept(" ")));
    const bool one_letter = key.size() == 1 && is_ascii_letter(key[0]);
    return one_letter ? blanks : optional(blanks);
}

Fst key_then_units(const std::string &key, const std::string &words) {
    return en::classify::seq({before_unit_key(key), erase(key), write_field("units", insert(words))});
}

} // namespace dictel::grammars::shared
