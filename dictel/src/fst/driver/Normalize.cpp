#include "fst/driver/Normalize.hpp"

#include "fst/Engine.hpp"
#include "fst/driver/Permute.hpp"
#include "fst/driver/Pieces.hpp"
#include "fst/driver/PostProcessPunct.hpp"
#include "fst/driver/TagParser.hpp"
#include "lib/FinalMark.hpp"
#include "lib/Unicode.hpp"

#include <array>
#include <utility>

namespace dictel::fst::driver {

namespace {

// The spoken words of one token: its first serialization that the verbalizer accepts, or nothing
// (the token then vanishes from the output).
std::string verbalize(const Transducer &verbalizer, const Field &token) {
    for (const std::string &candidate : permute({token}))
        if (auto spoken = engine::apply(verbalizer, candidate))
            return std::move(*spoken);
    return {};
}

std::string join(const std::vector<std::string> &pieces, std::string_view joiner) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            out += joiner;
        out += pieces[i];
    }
    return out;
}

std::string squeeze_blank_runs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (!(c == ' ' && !out.empty() && out.back() == ' '))
            out.push_back(c);
    return out;
}

// Left to right, without overlap.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, at)) {
        out.append(text.substr(at, found - at));
        out.append(to);
        at = found + from.size();
    }
    out.append(text.substr(at));
    return out;
}

// The grammars write a blank before punctuation; written text has none.
std::string remove_blank_before_punctuation(std::string text) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 6> replacements = {{
        {" .", "."},
        {" ,", ","},
        {" !", "!"},
        {" ?", "?"},
        {" ;", ";"},
        {" :", ":"},
    }};
    for (const auto &[from, to] : replacements)
        text = replace_all(text, from, to);
    return text;
}

// A no-break space alone is a group separator the grammars read ("12\u202f300").
bool is_no_break_space(char32_t c) {
    return c == U'\u00a0' || c == U'\u202f' || c == U'\u2007';
}

// The piece with each run of white space inside it as one blank, but for a lone blank or no-break space.
// A piece holds other white space only where a reading may join the words on both sides of it (elsewhere
// the text is cut there and keeps it), and the grammars read their words apart by one blank: "$5
// million" with two blanks, "12\tkg", "Dr.  Smith".
std::string with_single_blanks(std::string_view text) {
    const std::u32string characters = unicode::decode_lossy(text);
    // White space at either end is the text's own (the normalizer trims it): only runs inside change.
    std::size_t first = 0;
    std::size_t last = characters.size();
    while (first < last && unicode::is_white_space(characters[first]))
        ++first;
    while (last > first && unicode::is_white_space(characters[last - 1]))
        --last;
    std::u32string out = characters.substr(0, first);
    bool changed = false;
    for (std::size_t at = first; at < last;) {
        if (!unicode::is_white_space(characters[at])) {
            out += characters[at++];
            continue;
        }
        std::size_t end = at;
        while (unicode::is_white_space(characters[end])) // a character that is no white space ends the run
            ++end;
        if (end - at == 1 && (characters[at] == U' ' || is_no_break_space(characters[at]))) {
            out += characters[at];
        } else {
            out += U' ';
            changed = true;
        }
        at = end;
    }
    out += characters.substr(last);
    return changed ? unicode::encode(out) : std::string(text);
}

std::string normalize_piece(const Transducer &classifier, const Transducer &verbalizer, const Transducer *post,
                            std::string_view written, std::string_view joiner, const FinalMarks &final_marks) {
    const std::string text = with_single_blanks(written);
    const auto tagged = engine::apply(classifier, text);
    if (!tagged)
        return std::string(written);

    std::vector<std::string> spoken;
    for (const Field &token : TagParser(*tagged).fields())
        spoken.push_back(verbalize(verbalizer, token));

    std::string sentence = unicode::trim_white_space(squeeze_blank_runs(join(spoken, joiner)));
    if (post) {
        if (auto rewritten = engine::apply(*post, sentence))
            sentence = std::move(*rewritten);
    }
    std::string spoken_text = post_process_punct(text, remove_blank_before_punctuation(std::move(sentence)));
    // A lone token ("1771 a.d.", "27 feb.") is a label, not a sentence: its point is the abbreviation's.
    return spoken.size() > 1 ? final_mark::kept(text, std::move(spoken_text), final_marks) : spoken_text;
}

} // namespace

std::string normalize(const Transducer &classifier, const Transducer &verbalizer, const Transducer *post,
                      std::string_view text, std::string_view joiner, const FinalMarks &final_marks) {
    std::string out;
    bool joined_without_white_space = false;
    for (const TextPiece &piece : cut_into_pieces(text)) {
        const std::string spoken = normalize_piece(classifier, verbalizer, post, piece.text, joiner, final_marks);
        // A run cut without white space was one word: its halves stay apart as the joiner keeps words.
        if (joined_without_white_space && !out.empty() && !spoken.empty())
            out += joiner;
        out += spoken;
        out += piece.separator;
        joined_without_white_space = piece.separator.empty();
    }
    return out;
}

} // namespace dictel::fst::driver
