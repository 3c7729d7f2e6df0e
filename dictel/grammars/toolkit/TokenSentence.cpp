#include "TokenSentence.hpp"

#include "Builders.hpp"
#include "CharClasses.hpp"
#include "Tags.hpp"

#include <vector>

namespace dictel::grammars {

namespace {

constexpr float kNameCost = 1.0f;
constexpr float kPunctuationCost = 0.3f;

Fst marks(std::u32string_view listed) {
    std::vector<CodePointRange> ranges;
    for (char32_t c : listed)
        ranges.push_back({c, c});
    return name_token(plus(characters(ranges)), kPunctuationCost);
}

} // namespace

Fst with_marks(const Fst &records, std::u32string_view opening, std::u32string_view closing) {
    return concat(std::vector<Fst>{optional(marks(opening)), records, optional(marks(closing))});
}

Fst name_token(const Fst &word, float cost) {
    return weighted(write_name_token(word), cost);
}

Fst token_sentence(const Fst &anywhere, const Fst &not_last) {
    const Fst name = name_token(plus(characters("[^[:White_Space:]]")), kNameCost);
    const Fst separator = erase(plus(blank()));
    // Each token is preceded by the tokens that need a successor, so the large class reader is held once.
    const Fst leading = read_first_then_write(union_of({&not_last}));
    const Fst token = concat(
        std::vector<Fst>{star(concat({&leading, &separator})), read_first_then_write(union_of({&anywhere, &name}))});
    const Fst edges = star(erase(blank()));
    Fst sentence = concat(std::vector<Fst>{edges, token, star(concat({&separator, &token})), edges});
    ::fst::RmEpsilon(&sentence);
    return sentence;
}

} // namespace dictel::grammars
