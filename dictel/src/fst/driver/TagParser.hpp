#pragma once

#include "fst/driver/Field.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace dictel::fst::driver {

// Reads the tagged text that a classifier writes, such as
// `tokens { cardinal { integer: "twelve" } } tokens { name: "apples" }`, as a list of fields.
// Parsing never fails: it stops where the text stops making sense and keeps what it has read.
class TagParser {
public:
    // Nesting deeper than this counts as text that cannot be parsed; it bounds the recursion.
    static constexpr std::size_t max_depth = 64;

    explicit TagParser(std::string_view tagged_text);

    // Reads fields from the current position, advancing it.
    std::vector<Field> fields();

    // The current position, in characters.
    std::size_t position() const { return position_; }

private:
    std::vector<Field> fields_at(std::size_t depth);
    void skip_white_space();
    std::string read_name();
    std::string read_text_value();
    bool at(char32_t character) const;

    std::u32string text_;
    std::size_t position_ = 0;
    bool stopped_ = false; // nesting too deep: every level returns what it finished before
};

} // namespace dictel::fst::driver
