/*
 * Collects states and arcs in memory and writes them out as one binary string. States are numbered
 * in the order they are added, and arcs refer to them by that number. Nothing is validated on the
 * way.
 */
#include "TransducerBinary.hpp"

#include <bit>
#include <cstring>
#include <string_view>

namespace dictel::grammar_writer {

namespace {

static_assert(std::endian::native == std::endian::little, "the binary format is little-endian");

constexpr std::uint32_t magic_number = 0x7eb2fdd6;
constexpr std::uint32_t format_version = 2;

// Copies the value's bytes as they lie in memory, so the argument's type fixes the field's width;
// hence the explicit integer types in bytes().
template <typename T> void put(std::string &out, T value) {
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.append(raw, sizeof(T));
}

void put_string(std::string &out, std::string_view text) {
    put(out, static_cast<std::int32_t>(text.size()));
    out.append(text);
}

} // namespace

std::int32_t TransducerBinary::add_state(float final_weight) {
    states.push_back(State{final_weight, {}});
    return static_cast<std::int32_t>(states.size() - 1);
}

// The source state must already exist, but the arc's target is not looked at, so arcs may lead to
// states added later.
void TransducerBinary::add_arc(std::int32_t from, Arc arc) {
    states[static_cast<std::size_t>(from)].arcs.push_back(arc);
}

TransducerBinary TransducerBinary::accept_nothing() {
    TransducerBinary fst;
    fst.add_state();
    return fst;
}

// Fields have no separators, so order and widths are the format. The result of accept_nothing
// takes 78 bytes, 66 of header and 12 for its state; each arc would add 16.
std::string TransducerBinary::bytes() const {
    std::string out;
    put(out, magic_number);
    put_string(out, "vector");
    put_string(out, "standard");
    put(out, format_version);
    put(out, std::int32_t{0}); // flags: no symbol tables
    put(out, properties);
    put(out, start);
    put(out, static_cast<std::int64_t>(states.size()));
    put(out, std::int64_t{0}); // arc count: follows from the states
    for (const State &state : states) {
        put(out, state.final_weight);
        put(out, static_cast<std::int64_t>(state.arcs.size()));
        for (const Arc &arc : state.arcs) {
            put(out, arc.input);
            put(out, arc.output);
            put(out, arc.weight);
            put(out, arc.next);
        }
    }
    return out;
}

} // namespace dictel::grammar_writer
