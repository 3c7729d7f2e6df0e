/*
 * Gives punctuation in a normalized text the blanks it has in the input. Both texts are decoded to
 * characters and the normalized one is split into pieces; each ASCII mark found in the input then
 * gets its own pass, which pairs its occurrences from left to right and removes or adds blanks
 * beside them. The passes share and change the same pieces, and doubled blanks are squeezed only
 * once all of them are done.
 */
#include "fst/driver/PostProcessPunct.hpp"

#include "lib/Unicode.hpp"

#include <algorithm>
#include <vector>

namespace dictel::fst::driver {

namespace {

constexpr char32_t blank = U' ';

bool is_ascii_punctuation(char32_t c) {
    // The four ranges are what digits and letters leave free between 0x21 and 0x7E; the blank at
    // 0x20 stays out.
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// Every pair of grave accents becomes one quote (how some writers type an opening quote).
std::u32string graves_to_quotes(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == U'`' && at + 1 < text.size() && text[at + 1] == U'`') {
            out.push_back(U'"');
            ++at;
        } else {
            out.push_back(text[at]);
        }
    }
    return out;
}

std::string squeeze_blanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (!(c == ' ' && !out.empty() && out.back() == ' '))
            out.push_back(c);
    return out;
}

// The normalized text cut into one piece per character; pieces may become empty or gain a blank,
// but their number stays.
class Pieces {
public:
    explicit Pieces(std::u32string_view text) {
        pieces_.reserve(text.size());
        for (char32_t c : text)
            pieces_.push_back(std::u32string(1, c));
    }

    std::size_t size() const { return pieces_.size(); }
    // A piece that was cleared or has gained a blank equals no single character, so `count` and
    // `find` pass over it.
    bool is(std::size_t at, char32_t c) const { return pieces_[at].size() == 1 && pieces_[at][0] == c; }
    std::size_t count(char32_t c) const {
        std::size_t n = 0;
        for (std::size_t at = 0; at < size(); ++at)
            n += is(at, c) ? 1 : 0;
        return n;
    }
    std::size_t find(char32_t c, std::size_t from) const {
        for (std::size_t at = from; at < size(); ++at)
            if (is(at, c))
                return at;
        return size();
    }
    void clear(std::size_t at) { pieces_[at].clear(); }
    void append_blank(std::size_t at) { pieces_[at].push_back(blank); }

    std::string joined() const {
        std::string out;
        for (const std::u32string &piece : pieces_)
            out += unicode::encode(piece);
        return out;
    }

private:
    std::vector<std::u32string> pieces_;
};

// With equal counts the nth mark of one text pairs with the nth of the other. The edits cannot
// disturb that: a blank is added only to pieces the walk has reached, and only blanks are cleared.
void match_mark(char32_t mark, std::u32string_view in, Pieces &out) {
    const bool equal = static_cast<std::size_t>(std::count(in.begin(), in.end(), mark)) == out.count(mark);
    std::size_t ii = 0;
    std::size_t io = 0;
    while (in.find(mark, ii) != std::u32string_view::npos) {
        io = out.find(mark, io);
        if (io == out.size())
            return;
        ii = in.find(mark, ii);
        const bool same_before = io > 0 && ii > 0 && out.is(io - 1, in[ii - 1]);
        const bool same_after = io + 1 < out.size() && ii + 1 < in.size() && out.is(io + 1, in[ii + 1]);
        // With unequal counts a pair needs one matching neighbour, else only the input side moves
        // on. For "1.5 a. b" and "one point five a . b", the point in "1.5" matches on neither
        // side and is skipped; the second has a blank after it in both texts, so it pairs and the
        // blank before it goes.
        if (!equal && !same_before && !same_after) {
            ++ii;
            continue;
        }
        // Any white space of the input (a tab, a line break, a no-break space) is a blank here.
        if (io > 0 && ii > 0) {
            const bool blank_before = unicode::is_white_space(in[ii - 1]);
            if (out.is(io - 1, blank) && !blank_before)
                out.clear(io - 1);
            else if (!out.is(io - 1, blank) && blank_before)
                out.append_blank(io - 1);
        }
        if (ii + 1 < in.size() && io + 1 < out.size()) {
            const bool blank_after = unicode::is_white_space(in[ii + 1]);
            if (out.is(io + 1, blank) && !blank_after)
                out.clear(io + 1);
            else if (!out.is(io + 1, blank) && blank_after)
                out.append_blank(io);
        }
        ++io;
        ++ii;
    }
}

} // namespace

std::string post_process_punct(std::string_view input, std::string_view normalized) {
    std::u32string in = unicode::decode_lossy(input);
    const std::u32string norm = unicode::decode_lossy(normalized);
    constexpr std::u32string_view double_grave = U"``";
    // Without this, an input "``" that was normalized to a quote would find no partner. If the
    // normalized text has the graves too, they pair as they are.
    if (in.find(double_grave) != std::u32string::npos && norm.find(double_grave) == std::u32string::npos)
        in = graves_to_quotes(in);

    Pieces out(norm);
    for (char32_t mark = 0x21; mark <= 0x7E; ++mark)
        if (is_ascii_punctuation(mark) && in.find(mark) != std::u32string::npos)
            match_mark(mark, in, out);
    // Two passes can each add a blank in one gap: for "a! (b" and "a!(b", both "!" and "(" append
    // one after the "!".
    return squeeze_blanks(out.joined());
}

} // namespace dictel::fst::driver
