/*
 * Finds each grammar's gzip member in the embedded blob and decodes it on first request. Each
 * grammar has its own slot, whose once-flag guards the decoded transducer and its counter, so
 * decoding one grammar does not hold up requests for another.
 */
#include "fst/Grammars.hpp"

#include "fst/LoadGz.hpp"
#include "fst/Transducer.hpp"

#include <atomic>
#include <memory>
#include <mutex>

// Written by the build (dictel_embed_grammars): the sixteen gzip members back to back, in GrammarId
// order, and the size of each.
extern "C" const unsigned char dictel_grammar_blob[];
extern "C" const std::size_t dictel_grammar_member_sizes[];

namespace dictel::fst {

namespace {

struct Slot {
    std::once_flag once;
    std::unique_ptr<Transducer> transducer;
    std::atomic<unsigned> decodes{0};
};

Slot &slot(GrammarId id) {
    static Slot slots[grammar_count];
    return slots[static_cast<std::size_t>(id)];
}

} // namespace

std::span<const unsigned char> embedded_member(GrammarId id) {
    std::size_t offset = 0;
    // No offsets are stored: es_classify, number 2, starts at sizes[0] + sizes[1], so the blob and
    // the enum must keep the same order.
    for (std::size_t i = 0; i < static_cast<std::size_t>(id); ++i)
        offset += dictel_grammar_member_sizes[i];
    return {dictel_grammar_blob + offset, dictel_grammar_member_sizes[static_cast<std::size_t>(id)]};
}

const Transducer &grammar(GrammarId id) {
    Slot &s = slot(id);
    std::call_once(s.once, [&] {
        s.transducer = load_gz(embedded_member(id));
        s.decodes.fetch_add(1, std::memory_order_relaxed);
    });
    return *s.transducer;
}

unsigned decode_count(GrammarId id) {
    return slot(id).decodes.load(std::memory_order_relaxed);
}

} // namespace dictel::fst
