// Titles abbreviated with a point read before a name: "डॉ. शर्मा" is डॉक्टर शर्मा, "प्रो. राव" प्रोफेसर राव.
// The spoken words are plain tokens; without a name after it a title stays as written.
#include "ClassifyParts.hpp"
#include "en/ClassifyParts.hpp"

#include "lib/TelephoneWords.hpp"
#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/ContextWords.hpp"
#include "toolkit/Tags.hpp"

#include <vector>

namespace dictel::grammars::hi::classify {

namespace {

using en::classify::any_of;
using en::classify::seq;

constexpr float kHindiNameCost = 1.0f;

const std::vector<Reading> kHindiTitles = {{"डॉ.", "डॉक्टर"}, {"प्रो.", "प्रोफेसर"}, {"कु.", "कुमारी"}, {"पं.", "पंडित"}};

// A word of Devanagari letters and signs, or a capitalised word of another script.
Fst hindi_name() {
    return any_of({write_name_token(plus(characters("[[:sc=Deva:]&[[:L:][:M:]]]"))), capitalized_name()});
}

} // namespace

Fst words_in_context(const Numbers &n) {
    // "कु. डॉ. शर्मा": titles in a row before the name, for less than their words read apart; a numbered
    // thing for less than its parts.
    const Fst title = seq({plus(seq({readings(kHindiTitles), erase(" ")})), hindi_name()});
    return any_of(
        {weighted(title, 1.5f * kHindiNameCost),
         weighted(seq({labelled(telephone_words::spaced("hi")), code_after_label(n)}), 0.3f * kHindiNameCost)});
}

} // namespace dictel::grammars::hi::classify
