#include "tn/en/Electronic.hpp"

#include "tn/en/NumberWords.hpp"
#include "tn/en/Text.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

namespace dictel::tn::en::electronic {

namespace {

using WordSet = std::unordered_set<std::string_view>;

const WordSet &protocol_upper() {
    static const WordSet set = {"http", "https", "www", "ftp"};
    return set;
}
const WordSet &gtld() {
    static const WordSet set = {"com", "org", "net", "edu", "gov", "mil", "int", "info", "biz", "io"};
    return set;
}
const WordSet &cctld() {
    static const WordSet set = {"de", "fr", "it", "sm", "uk", "us", "ca", "au", "jp", "cn", "ru", "es",
                                "nl", "se", "no", "fi", "dk", "pl", "br", "in", "mx", "kr", "ch", "at",
                                "be", "pt", "gr", "ie", "cz", "hu", "ro", "tr", "za", "nz", "sg", "hk"};
    return set;
}
const WordSet &brand() {
    static const WordSet set = {"nvidia", "cuda", "dgx", "rtx", "basepod"};
    return set;
}
const WordSet &ext_upper() {
    static const WordSet set = {"html", "htm", "xml", "css", "json", "php", "asp", "sql"};
    return set;
}
const WordSet &known_words() {
    static const WordSet set = {"drive", "sim", "early",      "access",   "program", "rtx", "developer", "basepod",
                                "cuda",  "cv",  "enterprise", "services", "nvidia",  "dgx", "pro",       "help"};
    return set;
}

// The sets hold lower-case words and the lookup is exact, so callers lower-case the word first.
bool contains(const WordSet &set, std::string_view word) {
    return set.find(word) != set.end();
}

// Changes only the letters A to Z, so the bytes of UTF-8 sequences and the length of the text stay
// the same.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char &c : lower)
        if (text::is_upper(c))
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    for (char &c : upper)
        if (text::is_lower(c))
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

bool all_letters(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), text::is_letter);
}

// Keeps empty parts, so "a..b" gives "a", "" and "b", and a text without the separator gives one
// part. is_bare_domain relies on this to see doubled or stray dots. The parts are views into the
// text.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::string joined(const std::vector<std::string> &words, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            out += separator;
        out += words[i];
    }
    return out;
}

// Cuts the word into known words, longest prefix first; nothing when some rest has no known prefix.
std::optional<std::vector<std::string>> known_word_pieces(std::string_view lower) {
    std::vector<std::string> pieces;
    while (!lower.empty()) {
        // Tries the whole rest first and shortens it by one character at a time. A piece once
        // taken is not reconsidered: "earlyaccess" gives "early" and "access", while "provide"
        // stops after "pro" because "vide" has no known prefix.
        std::size_t length = lower.size();
        while (length > 0 && !contains(known_words(), lower.substr(0, length)))
            --length;
        if (length == 0)
            return std::nullopt;
        pieces.emplace_back(lower.substr(0, length));
        lower.remove_prefix(length);
    }
    return pieces;
}

// An empty result means that the sign has no spoken form.
std::string_view symbol_word(char c) {
    switch (c) {
    case '&':
        return "ampersand";
    case '+':
        return "plus";
    case '-':
        return "dash";
    case '_':
        return "underscore";
    case '~':
        return "tilde";
    default:
        return {};
    }
}

// These characters divide labels in render_remainder, where an empty result marks a character that
// belongs to the label.
std::string_view separator_word(char c) {
    switch (c) {
    case '.':
        return "dot";
    case '/':
        return "slash";
    case ':':
        return "colon";
    default:
        return {};
    }
}

struct Protocol {
    std::string_view prefix;
    std::string_view spoken;
};

// The colon is part of the prefix, so "http:" cannot match the start of an "https:" address and
// the order of the entries is free.
constexpr std::array<Protocol, 4> protocols = {
    {{"https:", "HTTPS"}, {"http:", "HTTP"}, {"ftp:", "FTP"}, {"file:", "file"}}};

} // namespace

std::string_view digit_word(char c) {
    static constexpr std::array<std::string_view, 10> words = {"zero", "one", "two",   "three", "four",
                                                               "five", "six", "seven", "eight", "nine"};
    if (!text::is_digit(c))
        return {};
    return words[static_cast<std::size_t>(c - '0')];
}

// Picks the spelling of one run of letters; the first rule that fits decides. The result does not
// depend on how the word was cased in the text.
std::string case_word(std::string_view word, bool rich_case, bool is_tld) {
    const std::string lower = ascii_lower(word);
    if (rich_case && !is_tld) {
        const auto pieces = known_word_pieces(lower);
        // One piece means that the word is itself a known word, which the rules below handle; only
        // two or more are set apart by blanks, as in "early access".
        if (pieces && pieces->size() >= 2) {
            std::vector<std::string> cased;
            for (const std::string &piece : *pieces)
                cased.push_back(contains(brand(), piece) ? ascii_upper(piece) : piece);
            return joined(cased, " ");
        }
    }
    if (lower == "jpg")
        return "jpeg";
    if (contains(protocol_upper(), lower))
        return ascii_upper(lower);
    if (rich_case && contains(brand(), lower))
        return ascii_upper(lower);
    // Country codes are capitals at the end of a host or with rich_case, so a final "de" becomes
    // "DE". Elsewhere they stay lower case, since many are also ordinary words, such as "it" or
    // "in".
    if (contains(cctld(), lower))
        return rich_case || is_tld ? ascii_upper(lower) : lower;
    // What gets past this line is a last label found in neither list of endings; it is set in
    // capitals only with rich_case.
    if (!is_tld || contains(gtld(), lower))
        return lower;
    return rich_case ? ascii_upper(lower) : lower;
}

// Letters of any script belong to the word: the bytes of a UTF-8 sequence ("jos\u00e9") stay together.
bool is_word_byte(char c) {
    return text::is_letter(c) || static_cast<unsigned char>(c) >= 0x80;
}

// A label of letters alone goes to case_word whole, and only then can it count as a top-level
// domain. Any other is read in runs: "abc-12" becomes "abc dash one two".
std::string render_label(std::string_view label, bool rich_case, bool is_tld) {
    if (label.empty())
        return {};
    if (all_letters(label))
        return case_word(label, rich_case, is_tld);
    std::string out;
    for (std::size_t at = 0; at < label.size();) {
        if (is_word_byte(label[at])) {
            // The inner loop moves past the whole run, so the step at the end of the outer loop
            // must be skipped.
            const std::size_t start = at;
            while (at < label.size() && is_word_byte(label[at]))
                ++at;
            text::append_word(out, case_word(label.substr(start, at - start), rich_case, false));
            continue;
        }
        if (const std::string_view digit = digit_word(label[at]); !digit.empty())
            text::append_word(out, digit);
        else
            text::append_word(out, symbol_word(label[at])); // every other sign is dropped
        ++at;
    }
    return out;
}

// Reads text with its separators spoken, one word for each: "//" becomes "slash slash", because an
// empty label between two separators adds nothing.
std::string render_remainder(std::string_view text, bool rich_case) {
    std::vector<std::string> words;
    std::string label;
    const auto emit_label = [&] {
        if (!label.empty())
            words.push_back(render_label(label, rich_case, false));
        label.clear();
    };
    for (char c : text) {
        const std::string_view separator = separator_word(c);
        if (separator.empty()) {
            label += c;
            continue;
        }
        emit_label();
        words.emplace_back(separator);
    }
    emit_label();
    // Only a last label straight after a dot counts as a file extension: "index.html" gives "index
    // dot HTML", while a slash at the end leaves "html" in lower case.
    if (words.size() >= 2 && words[words.size() - 2] == "dot") {
        const std::string extension = ascii_lower(words.back());
        if (contains(ext_upper(), extension))
            words.back() = ascii_upper(extension);
    }
    return joined(words, " ");
}

// The host ends at the first slash, and only its last label is treated as a top-level domain, so
// "example.co.uk" gives "example dot co dot UK". What follows the slash is read as a path by
// render_remainder.
std::string render_domain_path(std::string_view text, bool rich_case) {
    const std::size_t slash = text.find('/');
    const std::string_view host = text.substr(0, slash);
    const std::vector<std::string_view> labels = split(host, '.');
    std::vector<std::string> words;
    for (std::size_t i = 0; i < labels.size(); ++i)
        words.push_back(render_label(labels[i], rich_case, i + 1 == labels.size()));
    std::string out = joined(words, " dot ");
    if (slash != std::string_view::npos)
        out += " slash " + render_remainder(text.substr(slash + 1), rich_case);
    return out;
}

// Tells a domain written without a protocol from other text with dots. The last label must be two
// to four letters, which rules out "3.14" and "e.g".
bool is_bare_domain(std::string_view text) {
    const std::vector<std::string_view> labels = split(text.substr(0, text.find('/')), '.');
    if (labels.size() < 2 || std::any_of(labels.begin(), labels.end(), [](std::string_view l) { return l.empty(); }))
        return false;
    const std::string_view last = labels.back();
    if (last.size() < 2 || last.size() > 4 || !all_letters(last))
        return false;
    // At least one label before the last needs a letter, so "10.am" is not a domain. The size test
    // above makes end() - 1 valid here.
    return std::any_of(labels.begin(), labels.end() - 1,
                       [](std::string_view label) { return std::any_of(label.begin(), label.end(), text::is_letter); });
}

// For alternatives such as "he/she", spoken "he slash she". Texts with a dot or an at sign are
// left to the address forms, and "and/or" is refused.
std::optional<std::string> parse_slash_words(std::string_view text) {
    if (text.find('/') == std::string_view::npos || text.find_first_of(".@") != std::string_view::npos ||
        ascii_lower(text) == "and/or")
        return std::nullopt;
    std::vector<std::string> parts;
    for (std::string_view part : split(text, '/')) {
        // Trimming allows blanks around the slash ("yes / no"). An empty or non-letter part
        // refuses the whole text, so neither "1/2" nor "abc/" is read here.
        std::string trimmed = text::trim(part);
        if (!all_letters(trimmed))
            return std::nullopt;
        parts.push_back(ascii_lower(trimmed));
    }
    if (parts.size() < 2)
        return std::nullopt;
    return joined(parts, " slash ");
}

std::optional<std::string> parse_ipv4(std::string_view text) {
    const std::vector<std::string_view> groups = split(text, '.');
    if (groups.size() != 4)
        return std::nullopt;
    std::vector<std::string> words;
    for (std::string_view group : groups) {
        if (group.size() > 3 || !text::all_digits(group))
            return std::nullopt;
        words.push_back(spell_digits(group));
    }
    return joined(words, " dot ");
}

std::optional<std::string> parse_email(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view local = text.substr(0, at);
    const std::string_view domain = text.substr(at + 1);
    // Text is needed on both sides, and a second at sign refuses the whole input. The local part
    // is then read label by label, so "sales.team2" becomes "sales dot team two".
    if (local.empty() || domain.empty() || domain.find('@') != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string> local_words;
    for (std::string_view piece : split(local, '.'))
        local_words.push_back(render_label(piece, true, false));
    return joined(local_words, " dot ") + " at " + render_domain_path(domain, true);
}

std::optional<std::string> parse(std::string_view input) {
    const std::string t = text::trim(input);
    // The ends must be a letter or a digit, apart from a closing slash, so text that still carries
    // a sentence's full stop or a quote mark gives nothing.
    if (t.empty() || !(text::is_letter(t.front()) || text::is_digit(t.front())) ||
        !(text::is_letter(t.back()) || text::is_digit(t.back()) || t.back() == '/'))
        return std::nullopt;
    // Comes before the white space test because this is the only form that may contain blanks.
    if (auto words = parse_slash_words(t))
        return words;
    if (text::contains_white_space(t))
        return std::nullopt;
    if (auto address = parse_ipv4(t))
        return address;
    // An at sign settles the matter: if parse_email refuses the text, the protocol and domain
    // forms are not tried.
    if (t.find('@') != std::string::npos)
        return parse_email(t);
    // Used only to recognise the prefixes; the text itself is rendered from t.
    const std::string lower = ascii_lower(t);
    for (const Protocol &protocol : protocols)
        if (lower.starts_with(protocol.prefix))
            return std::string(protocol.spoken) + " " +
                   render_remainder(std::string_view(t).substr(protocol.prefix.size() - 1), true);
    // Read without the domain rules, so the last label gets no top-level treatment. The "www"
    // becomes "WWW" through case_word.
    if (lower.starts_with("www."))
        return render_remainder(t, true);
    if (is_bare_domain(t))
        return render_domain_path(t, false);
    return std::nullopt;
}

} // namespace dictel::tn::en::electronic
