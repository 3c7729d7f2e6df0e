/*
 * Binds each language to its grammars, joiner and final marks, then hands the text to one shared
 * driver. The public functions differ only in those arguments; the grammars are fetched here, so
 * the driver receives plain transducer references.
 */
#include "fst/Normalizers.hpp"

#include "fst/Grammars.hpp"
#include "fst/driver/Normalize.hpp"

namespace dictel::fst {

namespace {

// Japanese and Mandarin write no blanks between words.
constexpr std::string_view blank_joiner = " ";
constexpr std::string_view no_joiner = "";

std::string normalize_with(LazyGrammar classify, LazyGrammar verbalize, const LazyGrammar *post, std::string_view text,
                           std::string_view joiner,
                           const driver::FinalMarks &final_marks = final_mark::latin_and_full_width()) {
    // The grammars are fetched before the text is looked at, so even a first call with empty text
    // decodes them; a null `post` fetches nothing.
    const Transducer &classifier = classify.get();
    const Transducer &verbalizer = verbalize.get();
    const Transducer *post_processor = post ? &post->get() : nullptr;
    return driver::normalize(classifier, verbalizer, post_processor, text, joiner, final_marks);
}

// Hindi ends a sentence with the danda; a point at the end closes an abbreviation ("500 रु.").
const driver::FinalMarks &hindi_final_marks() {
    // Static because a reference to it is returned; the set leaves out the full stop.
    static const driver::FinalMarks marks = {"\u0964", "\u0965", "?", "!"};
    return marks;
}

} // namespace

// The qualified name puts the body in namespace de, so CLASSIFY and VERBALIZE are that language's
// constants; the functions below work the same way.
std::string de::normalize(std::string_view text) {
    return normalize_with(CLASSIFY, VERBALIZE, nullptr, text, blank_joiner);
}
std::string en::normalize(std::string_view text) {
    return normalize_with(CLASSIFY, VERBALIZE, &POST, text, blank_joiner);
}
std::string es::normalize(std::string_view text) {
    return normalize_with(CLASSIFY, VERBALIZE, nullptr, text, blank_joiner);
}
std::string fr::normalize(std::string_view text) {
    return normalize_with(CLASSIFY, VERBALIZE, nullptr, text, blank_joiner);
}
std::string hi::normalize(std::string_view text) {
    return normalize_with(CLASSIFY, VERBALIZE, &POST, text, blank_joiner, hindi_final_marks());
}
std::string ja::normalize(std::string_view text) {
    return normalize_with(CLASSIFY, VERBALIZE, nullptr, text, no_joiner);
}
std::string zh::normalize(std::string_view text) {
    return normalize_with(CLASSIFY, VERBALIZE, nullptr, text, no_joiner);
}

} // namespace dictel::fst
