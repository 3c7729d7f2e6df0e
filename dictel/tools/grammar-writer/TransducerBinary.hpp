#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace dictel::grammar_writer {

// A transducer spelled out state by state, written in the transducer library's binary format
// ("vector" transducer, "standard" arcs: 32-bit labels, float tropical weights).
struct TransducerBinary {
    struct Arc {
        std::int32_t input = 0; // 0 is epsilon, 1..255 a UTF-8 byte
        std::int32_t output = 0;
        float weight = 0.0f;
        std::int32_t next = 0;
    };
    struct State {
        float final_weight = std::numeric_limits<float>::infinity(); // +infinity: not final
        std::vector<Arc> arcs;
    };

    std::int64_t start = 0;
    std::vector<State> states;
    std::uint64_t properties = 0x3; // the header's property word; readers must not rely on it

    // Adds a state and gives its number.
    std::int32_t add_state(float final_weight = std::numeric_limits<float>::infinity());
    void add_arc(std::int32_t from, Arc arc);

    // A grammar that accepts nothing: one state, not final.
    static TransducerBinary accept_nothing();

    std::string bytes() const;
};

} // namespace dictel::grammar_writer
