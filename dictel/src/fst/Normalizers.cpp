#include "fst/Normalizers.hpp"

#include "fst/Grammars.hpp"
#include "fst/driver/Normalize.hpp"

namespace dictel::fst {

namespace {

// Japanese and Mandarin write no blanks between words.
constexpr std::string_view blank_joiner = " ";
constexpr std::string_view no_joiner = "";

std::string normalize_with(LazyGrammar classify, LazyGrammar verbalize, const LazyGrammar *post, std::string_view text,
                           std::string_view joiner) {
    const Transducer &classifier = classify.get();
    const Transducer &verbalizer = verbalize.get();
    const Transducer *post_processor = post ? &post->get() : nullptr;
    return driver::normalize(classifier, verbalizer, post_processor, text, joiner);
}

} // namespace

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
    return normalize_with(CLASSIFY, VERBALIZE, &POST, text, blank_joiner);
}
std::string ja::normalize(std::string_view text) {
    return normalize_with(CLASSIFY, VERBALIZE, nullptr, text, no_joiner);
}
std::string zh::normalize(std::string_view text) {
    return normalize_with(CLASSIFY, VERBALIZE, nullptr, text, no_joiner);
}

} // namespace dictel::fst
