#pragma once

// Only for the C++17 sources of src/fst/openfst.
#include <fst/const-fst.h>

#include <array>
#include <cstdint>
#include <vector>

namespace dictel::fst {

// For every state of a grammar, the bytes it can read next, after any number of arcs that read
// nothing, and whether it can end the text there (reach a final state by such arcs); and where the
// chain of single arcs that read nothing, which a class writes its words with, leads. Composition
// asks it before it makes a state: one that can neither read the text's next byte nor end the text
// where the text ends leads nowhere, and a state on such a chain goes where the chain's end goes.
// Most states that a digit opens are cut or passed over here. For the rest it knows how many digits
// each state must still read before it can read anything else or end: a number's reading that has
// committed to billions needs nine more, and dies at once before "12 "; and which bytes it can read
// once a run of digits is over: a time or a fraction dies before "12 " too, as no colon or slash
// follows.
class ReadAhead {
public:
    // The pseudo-byte for "the text ends here".
    static constexpr int kEnd = 256;

    explicit ReadAhead(const ::fst::StdConstFst &grammar);

    // Whether `state` can read `next` (a byte 0..255, or kEnd) after arcs that read nothing.
    bool may_read(::fst::StdArc::StateId state, int next) const {
        return holds(of_state_[static_cast<std::size_t>(state)], next);
    }

    // Whether `state` can read `next` (a byte other than a digit, or kEnd) after any number of digits
    // and arcs that read nothing: the byte that ends a run of digits in the text must be such a byte.
    bool may_read_after_digits(::fst::StdArc::StateId state, int next) const {
        return holds(after_digits_of_state_[static_cast<std::size_t>(state)], next);
    }

    // The first state from `state` on, along states that are not final and have one arc, which reads
    // nothing, that is not such a state: `state` itself when it is not; none when the chain is a loop.
    ::fst::StdArc::StateId past_chain(::fst::StdArc::StateId state) const {
        return chain_end_[static_cast<std::size_t>(state)];
    }

    // How many digits `state` must read, at least, before it can read another byte or end the text
    // (kManyDigits: that many or more, or never).
    static constexpr int kManyDigits = 255;
    int digits_needed(::fst::StdArc::StateId state) const { return digits_needed_[static_cast<std::size_t>(state)]; }

private:
    using Bytes = std::array<std::uint64_t, 5>;

    bool holds(std::uint32_t set, int next) const {
        const Bytes &bytes = distinct_[set];
        return (bytes[static_cast<std::size_t>(next) / 64] >> (static_cast<unsigned>(next) % 64) & 1u) != 0;
    }

    // Each distinct set once: a grammar has a few hundred of them over hundreds of thousands of states.
    std::vector<Bytes> distinct_;
    std::vector<std::uint32_t> of_state_;
    std::vector<std::uint32_t> after_digits_of_state_;
    std::vector<::fst::StdArc::StateId> chain_end_;
    std::vector<std::uint8_t> digits_needed_;
};

} // namespace dictel::fst
