#pragma once

#include "Fst.hpp"

#include <string_view>
#include <vector>

// Writing and reading the tagged text that classifiers produce and verbalizers consume, such as
// `tokens { cardinal { integer: "two" } }`.
namespace dictel::grammars {

// Classifier side: each function writes tag text around what its argument writes.
Fst write_field(std::string_view name, const Fst &value);        // name: "value"
Fst write_order_marker();                                         // preserve_order: true
Fst write_record(std::string_view class_name, const Fst &fields); // tokens { class { fields } }
Fst write_name_token(const Fst &word);                            // tokens { name: "word" }

// Verbalizer side, accepting a token the way the normalizer serializes it: a leading blank, any run
// of blanks between items, and the fields in every order unless the record keeps its order (then the
// fields in the given order followed by the order marker).
Fst read_field(std::string_view name, const Fst &value);
Fst read_record(std::string_view class_name, const std::vector<Fst> &fields, bool keeps_order = false);
// The fields in the given order only and without the order marker: for a record written in another
// order than it is spoken (the normalizer offers every order of a record without the marker).
Fst read_record_in_spoken_order(std::string_view class_name, const std::vector<Fst> &fields);
Fst read_name_token(const Fst &word);
// A field spoken as its value (any text without a quote), with `before` and `after` around it and a
// blank in front.
Fst read_spoken_field(std::string_view name, std::string_view before = "", std::string_view after = "");

// Zero or more blanks (U+0020), deleted.
Fst skip_blanks();

} // namespace dictel::grammars
