/*
 * Builds the transducers that write tagged token text and those that read it back. The writing
 * functions put literal tag text around what their argument writes and end each item with one
 * blank, so that items can be concatenated directly. The reading functions delete the tag text and
 * keep the values; they nest as field, class and token, skipping the blanks in front of each tag
 * word or sign.
 */
#include "Tags.hpp"

#include "Builders.hpp"
#include "CharClasses.hpp"

#include <algorithm>
#include <numeric>
#include <string>

namespace dictel::grammars {

namespace {

// Blanks, then `text` deleted.
Fst skip_then(std::string_view text) {
    const Fst blanks = skip_blanks();
    const Fst word = erase(text);
    return concat({&blanks, &word});
}

Fst in_order(const std::vector<Fst> &parts, const std::vector<std::size_t> &order) {
    Fst out = accept("");
    for (std::size_t index : order)
        ::fst::Concat(&out, parts[index]);
    return out;
}

// One chain of all fields for each permutation, so the size grows with the factorial: three fields
// give 6 chains, five give 120.
Fst every_order(const std::vector<Fst> &fields) {
    std::vector<std::size_t> order(fields.size());
    // The indices must start in ascending order: next_permutation stops when it wraps around to
    // that order, and from any other start it would leave out permutations.
    std::iota(order.begin(), order.end(), 0);
    std::vector<Fst> orders;
    do
        orders.push_back(in_order(fields, order));
    while (std::next_permutation(order.begin(), order.end()));
    return union_of(orders);
}

Fst read_token(const Fst &body) {
    const Fst begin = concat(std::vector<Fst>{skip_then("tokens"), skip_then("{")});
    const Fst end = concat(std::vector<Fst>{skip_then("}"), skip_blanks()});
    return concat({&begin, &body, &end});
}

Fst read_class(std::string_view class_name, const Fst &body) {
    const Fst begin = concat(std::vector<Fst>{skip_then(class_name), skip_then("{")});
    const Fst end = skip_then("}");
    return read_token(concat({&begin, &body, &end}));
}

} // namespace

Fst write_field(std::string_view name, const Fst &value) {
    const Fst begin = insert(std::string(name) + ": \"");
    const Fst end = insert("\" ");
    return concat({&begin, &value, &end});
}

Fst write_order_marker() {
    return insert("preserve_order: true ");
}

Fst write_record(std::string_view class_name, const Fst &fields) {
    const Fst begin = insert("tokens { " + std::string(class_name) + " { ");
    const Fst end = insert("} } ");
    return concat({&begin, &fields, &end});
}

Fst write_name_token(const Fst &word) {
    const Fst begin = insert("tokens { ");
    const Fst field = write_field("name", word);
    const Fst end = insert("} ");
    return concat({&begin, &field, &end});
}

Fst skip_blanks() {
    return star(erase(" "));
}

Fst read_field(std::string_view name, const Fst &value) {
    const Fst begin = concat(std::vector<Fst>{skip_then(name), skip_then(":"), skip_then("\"")});
    // Blanks are not skipped before the closing quote, since a blank there belongs to the value.
    const Fst end = erase("\"");
    return concat({&begin, &value, &end});
}

Fst read_record(std::string_view class_name, const std::vector<Fst> &fields, bool keeps_order) {
    Fst body;
    if (keeps_order) {
        std::vector<std::size_t> order(fields.size());
        std::iota(order.begin(), order.end(), 0);
        // The marker is read after the last field, so a record that writes it elsewhere matches
        // only once its items are reordered.
        const Fst marker = concat(std::vector<Fst>{skip_then("preserve_order"), skip_then(":"), skip_then("true")});
        const Fst ordered = in_order(fields, order);
        body = concat({&ordered, &marker});
    } else {
        body = every_order(fields);
    }
    return read_class(class_name, body);
}

Fst read_record_in_spoken_order(std::string_view class_name, const std::vector<Fst> &fields) {
    std::vector<std::size_t> order(fields.size());
    std::iota(order.begin(), order.end(), 0);
    return read_class(class_name, in_order(fields, order));
}

Fst read_name_token(const Fst &word) {
    return read_token(read_field("name", word));
}

Fst read_spoken_field(std::string_view name, std::string_view before, std::string_view after) {
    // Stopping at a quote keeps the value inside its field. With `before` as "minus ", the value
    // "two" is spoken as " minus two".
    const Fst value = star(characters("[^\"]"));
    return read_field(name, concat({insert(" " + std::string(before)), value, insert(std::string(after))}));
}

} // namespace dictel::grammars
