/*
 * Turns tagged text into a tree of fields by recursive descent. Each level reads a name, then an
 * order marker, a text value or a nested list, and ends at a closing brace, at the end of the text
 * or where no name can be read. All levels share one position that only moves forward, and a flag
 * that, once set by too deep nesting, ends them all and makes later calls return an empty list.
 */
#include "fst/driver/TagParser.hpp"

#include "lib/Unicode.hpp"

namespace dictel::fst::driver {

namespace {

constexpr char32_t quote = U'"';
constexpr char32_t kBlank = U' ';

bool is_name_character(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
}

bool is_ascii_letter(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

} // namespace

TagParser::TagParser(std::string_view tagged_text) : text_(unicode::decode_lossy(tagged_text)) {}

std::vector<Field> TagParser::fields() {
    return fields_at(0);
}

bool TagParser::at(char32_t character) const {
    return position_ < text_.size() && text_[position_] == character;
}

void TagParser::skip_white_space() {
    while (position_ < text_.size() && unicode::is_white_space(text_[position_]))
        ++position_;
}

std::string TagParser::read_name() {
    const std::size_t begin = position_;
    while (position_ < text_.size() && is_name_character(text_[position_]))
        ++position_;
    return unicode::encode(std::u32string_view(text_).substr(begin, position_ - begin));
}

// Up to the first quote that ends the text or is followed by a blank; other quotes are part of the
// value (there are no escapes), and without such a quote the value runs to the end.
std::string TagParser::read_text_value() {
    const std::size_t begin = position_;
    while (position_ < text_.size()) {
        // Only a quote before a blank or the end closes the value: `"a"b" }` gives `a"b`, while in
        // `"x"}` the quote and the brace both belong to the value.
        if (text_[position_] == quote && (position_ + 1 == text_.size() || text_[position_ + 1] == kBlank)) {
            std::string value = unicode::encode(std::u32string_view(text_).substr(begin, position_ - begin));
            ++position_;
            return value;
        }
        ++position_;
    }
    return unicode::encode(std::u32string_view(text_).substr(begin));
}

std::vector<Field> TagParser::fields_at(std::size_t depth) {
    std::vector<Field> list;
    if (depth > max_depth) {
        stopped_ = true;
        return list;
    }
    while (!stopped_) {
        skip_white_space();
        if (position_ == text_.size() || at(U'}'))
            break;
        std::string name = read_name();
        // The unreadable character is not consumed, so each enclosing level stops at it too, after
        // adding the field it was reading.
        if (name.empty())
            break;
        skip_white_space();
        // Tested before the general colon case: the marker's value is a bare word, which
        // `read_text_value` would overrun in search of a quote. The word is skipped, not stored.
        if (name == order_marker_name) {
            if (at(U':'))
                ++position_;
            skip_white_space();
            while (position_ < text_.size() && is_ascii_letter(text_[position_]))
                ++position_;
            list.push_back({std::move(name), OrderMarker{}});
            continue;
        }
        skip_white_space();
        if (at(U':')) {
            ++position_;
            skip_white_space();
            if (at(quote))
                ++position_;
            list.push_back({std::move(name), read_text_value()});
            continue;
        }
        // The brace is optional, so `a b c` reads as `c` inside `b` inside `a`, and each such name
        // counts towards the depth limit.
        if (at(U'{'))
            ++position_;
        std::vector<Field> nested = fields_at(depth + 1);
        // The field whose nested list was cut short is dropped; fields finished earlier on this
        // level stay.
        if (stopped_)
            break;
        skip_white_space();
        if (at(U'}'))
            ++position_;
        list.push_back({std::move(name), std::move(nested)});
    }
    return list;
}

} // namespace dictel::fst::driver
