/*
 * Builds small grammars in memory for tests and passes them through the same compressed form and
 * loader as bundled ones: pairs become states and arcs, these become a gzip member, and the loader
 * turns that into a transducer.
 */
#include "GrammarFixtures.hpp"

#include "GzipMember.hpp"
#include "fst/LoadGz.hpp"
#include "fst/Transducer.hpp"

#include <algorithm>
#include <span>

namespace dictel::test {

TransducerBinary string_map(const std::vector<std::pair<std::string, std::string>> &pairs) {
    TransducerBinary grammar;
    const auto start = grammar.add_state();
    for (const auto &[from, to] : pairs) {
        auto state = start;
        // Each pair gets its own chain of states from the shared start, so only the start can have
        // several arcs. An empty pair makes the start itself final.
        for (unsigned char byte : from) {
            const auto next = grammar.add_state();
            grammar.add_arc(state, {byte, 0, 0.0f, next});
            state = next;
        }
        for (unsigned char byte : to) {
            const auto next = grammar.add_state();
            grammar.add_arc(state, {0, byte, 0.0f, next});
            state = next;
        }
        grammar.states[static_cast<std::size_t>(state)].final_weight = 0.0f;
    }
    // Orders arcs by input byte; the stable sort keeps pairs with the same first byte in listed
    // order.
    for (auto &state : grammar.states)
        std::stable_sort(state.arcs.begin(), state.arcs.end(),
                         [](const Arc &a, const Arc &b) { return a.input < b.input; });
    return grammar;
}

std::string gzipped(const TransducerBinary &grammar) {
    return grammar_writer::gzip_member(grammar.bytes(), "test.fst", 1767225600);
}

std::unique_ptr<fst::Transducer> loaded(const TransducerBinary &grammar) {
    const std::string member = gzipped(grammar);
    return fst::load_gz(std::span(reinterpret_cast<const unsigned char *>(member.data()), member.size()));
}

} // namespace dictel::test
