/*
 * Checks the grammars built into the library: each is a gzip member that is decoded on first use
 * and then kept. decode_count shows how often that happened in this process, so two of the tests
 * depend on starting with undecoded grammars and skip themselves when an earlier test has already
 * used them.
 */
#include "dictel/dictel.h"
#include "fst/Grammars.hpp"
#include "fst/Transducer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dictel::test {
namespace {

using fst::GrammarId;

TEST(BundledGrammars, EveryMemberHasTheFixedGzipHeaderAndDecodes) {
    for (std::size_t i = 0; i < fst::grammar_count; ++i) {
        const auto id = static_cast<GrammarId>(i);
        const auto member = fst::embedded_member(id);
        const std::string name(fst::grammar_file_name(id));
        // A gzip member has a 10-byte header and an 8-byte trailer. The size must be strictly
        // greater, as the name's closing zero and the compressed data come on top.
        ASSERT_GT(member.size(), 18u + name.size()) << name;
        EXPECT_EQ(member[0], 0x1f) << name;
        EXPECT_EQ(member[1], 0x8b) << name;
        EXPECT_EQ(member[2], 8) << name;    // deflate
        EXPECT_EQ(member[3], 0x08) << name; // the file name, nothing else
        // The time is stored lowest byte first. The top byte is widened to unsigned before the
        // shift, because as a plain int it could reach the sign bit.
        const std::uint32_t mtime = member[4] | member[5] << 8 | member[6] << 16 | std::uint32_t{member[7]} << 24;
        EXPECT_NE(mtime, 0u) << name;
        EXPECT_EQ(member[8], 0) << name; // extra flags
        EXPECT_EQ(member[9], 3) << name; // operating system
        // Reads up to the first zero byte, so this also checks that the name is terminated right
        // after its last character.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(member.data()) + 10), name);
        EXPECT_GT(fst::grammar(id).num_states(), 0) << name;
        EXPECT_EQ(fst::decode_count(id), 1u) << name;
    }
}

TEST(BundledGrammars, ConcurrentFirstCallsDecodeEachGrammarOnce) {
    // CTest runs every test in a process of its own, so these are the first German calls.
    if (fst::decode_count(GrammarId::de_classify) != 0)
        GTEST_SKIP() << "German grammars already decoded by an earlier test in this process";
    constexpr int threads = 8;
    std::vector<std::string> results(threads);
    {
        // The jthread destructors join at the end of this scope, so all results are written before
        // they are compared.
        std::vector<std::jthread> callers;
        for (int t = 0; t < threads; ++t)
            callers.emplace_back([&results, t] {
                char *out = nemo_tn_fst("Ich habe 2 Äpfel.", "de");
                // Each thread writes only its own element of a vector sized beforehand, so no lock
                // is needed.
                results[static_cast<std::size_t>(t)] = out ? out : "(null)";
                nemo_free_string(out);
            });
    }
    for (const std::string &result : results)
        EXPECT_EQ(result, "Ich habe zwei Äpfel.");
    EXPECT_EQ(fst::decode_count(GrammarId::de_classify), 1u);
    EXPECT_EQ(fst::decode_count(GrammarId::de_verbalize), 1u);
}

TEST(BundledGrammars, NormalizerDecodesItsGrammarsOnceAndOthersNever) {
    if (fst::decode_count(GrammarId::en_classify) != 0)
        GTEST_SKIP() << "English grammars already decoded by an earlier test in this process";
    // The second round would raise the counts to 2 if the grammars were decoded per call.
    for (int call = 0; call < 2; ++call)
        nemo_free_string(nemo_tn_fst("I have 2 apples.", "en"));
    EXPECT_EQ(fst::decode_count(GrammarId::en_classify), 1u);
    EXPECT_EQ(fst::decode_count(GrammarId::en_verbalize), 1u);
    EXPECT_EQ(fst::decode_count(GrammarId::en_post), 1u);
    EXPECT_EQ(fst::decode_count(GrammarId::es_verbalize), 0u);
}

} // namespace
} // namespace dictel::test
