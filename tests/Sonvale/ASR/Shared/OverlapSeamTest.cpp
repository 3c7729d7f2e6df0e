#include "Sonvale/ASR/Shared/OverlapSeam.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>

namespace sonvale {
namespace overlap_seam_test {
namespace {

constexpr std::size_t kSecond = 16000;

// `count` distinct tokens from `first`.
std::vector<int> tokensFrom(int first, std::size_t count) {
    std::vector<int> tokens(count);
    std::iota(tokens.begin(), tokens.end(), first);
    return tokens;
}

std::vector<int> joined(std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Two 35 s stretches that overlap by 5 s, as long-audio windows do.
// Not `spread`: cut short, at the stretch's end too.
HeardStretch firstWindow(std::vector<int> tokens, bool spread = true) {
    return {std::move(tokens), 0, 35 * kSecond, spread, spread};
}
HeardStretch secondWindow(std::vector<int> tokens, bool spread = true) {
    return {std::move(tokens), 30 * kSecond, 65 * kSecond, spread, spread};
}

TEST(OverlapSeam, SkipsWhatBothStretchesSaidInTheirOverlap) {
    struct Case {
        std::string what;
        HeardStretch previous, next;
        std::size_t skipped;
    };
    // 0.5 tokens a second: 17 tokens a window, the last 3 of the first in the overlap.
    const std::vector<int> sparse = tokensFrom(100, 17);
    const std::vector<int> sparseNext = joined(tokensFrom(114, 3), tokensFrom(200, 14));
    // A budget cut 31 tokens into a window of 1 token a second: the cut pass ran 1 token into the overlap.
    const std::vector<int> cut = tokensFrom(100, 31);
    const std::vector<int> afterCut = joined({130}, tokensFrom(200, 34));
    // 3 tokens a second: 15 in the overlap, found as a long run.
    const std::vector<int> dense = tokensFrom(100, 105);
    const std::vector<int> denseNext = joined(tokensFrom(190, 15), tokensFrom(300, 90));
    // The next stretch begins with 2 words the first misheard, then the rest of the overlap.
    const std::vector<int> misheardNext = joined({7, 8}, tokensFrom(192, 13));
    // A phrase said twice: the first stretch ends with it, and the next says it again 20 s in, after
    // words the first never heard.
    const std::vector<int> phrase{900, 901, 902, 903, 904};
    const std::vector<int> endsInPhrase = joined(tokensFrom(100, 40), phrase);
    const std::vector<int> phraseLater = joined(joined(tokensFrom(300, 20), phrase), tokensFrom(400, 10));
    // The last 3 of 5 tokens spread over the first window (7 s each) open the next: by share they lie from
    // 14 s on, far before the overlap, yet both stretches said them at their seam, as a decoder does whose
    // window spent most of its tokens on words invented over noise before them.
    const std::vector<int> five = tokensFrom(100, 5);
    const std::vector<int> fiveNext = joined(tokensFrom(102, 3), tokensFrom(200, 14));
    // A stretch cut short where its decoder went on inventing words says one word the next stretch opens
    // with, then words the next never says.
    const std::vector<int> wordAgain = joined(joined(tokensFrom(100, 6), {500}), tokensFrom(107, 3));
    const std::vector<int> wordAgainNext = joined({500}, tokensFrom(200, 9));
    // Noise in the overlap over which each stretch invented its own words: what both heard beside it is
    // said once by each, with nothing between to make a run of.
    const std::vector<int> beforeNoise = joined(joined(tokensFrom(100, 19), {500}), tokensFrom(2000, 37));
    const std::vector<int> aroundNoise = joined(beforeNoise, {600});
    const std::vector<int> aroundNoiseNext =
        joined(joined(joined({500}, tokensFrom(3000, 38)), {600}), tokensFrom(200, 19));
    // Three words before the noise said again by the next stretch, which then invents differently.
    const std::vector<int> threeThenNoise = joined(tokensFrom(100, 33), tokensFrom(2000, 20));
    const std::vector<int> threeThenNoiseNext = joined(tokensFrom(130, 3), tokensFrom(3000, 20));
    // The same words said only after three the first stretch never heard: past the overlap.
    const std::vector<int> aroundNoiseLate = joined({7, 8, 9}, aroundNoiseNext);
    for (const Case &c : {
             Case{"sparse speech", firstWindow(sparse), secondWindow(sparseNext), 3},
             Case{"a cut pass one token into the overlap", firstWindow(cut, false), secondWindow(afterCut), 1},
             Case{"a cut pass that ends before the overlap", firstWindow(tokensFrom(100, 20), false),
                  secondWindow(afterCut), 0},
             Case{"dense speech", firstWindow(dense), secondWindow(denseNext), 15},
             Case{"misheard words at the next stretch's edge", firstWindow(dense), secondWindow(misheardNext), 15},
             Case{"a phrase said again past the overlap", firstWindow(endsInPhrase), secondWindow(phraseLater), 0},
             Case{"a short run at the seam that shares place before the overlap", firstWindow(five),
                  secondWindow(fiveNext), 3},
             Case{"the same where the first was cut short", firstWindow(five, false), secondWindow(fiveNext), 3},
             Case{"one shared word, then invented ones", firstWindow(wordAgain, false), secondWindow(wordAgainNext), 1},
             Case{"two words both heard around invented ones", firstWindow(aroundNoise), secondWindow(aroundNoiseNext),
                  40},
             Case{"one word both heard before invented ones", firstWindow(beforeNoise), secondWindow(aroundNoiseNext),
                  1},
             Case{"a short run, then each stretch's own invented words", firstWindow(threeThenNoise, false),
                  secondWindow(threeThenNoiseNext), 3},
             Case{"shared words after three the first never heard", firstWindow(aroundNoise),
                  secondWindow(aroundNoiseLate), 0},
             Case{"nothing shared", firstWindow(sparse), secondWindow(tokensFrom(200, 17)), 0},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(overlapSeam(c.previous.tokens, c.previous, c.next, 32, 4), c.skipped);
    }
}

// The tokens so far may end with only part of the previous stretch's (its head was the seam before).
TEST(OverlapSeam, PlacesTheTokensSoFarByThePreviousStretch) {
    const HeardStretch previous = firstWindow(tokensFrom(100, 17));
    const std::vector<int> before =
        joined(tokensFrom(10, 30), std::vector<int>(previous.tokens.begin() + 2, previous.tokens.end()));
    const HeardStretch next = secondWindow(joined(tokensFrom(114, 3), tokensFrom(200, 14)));
    EXPECT_EQ(overlapSeam(before, previous, next, 32, 4), 3U);
    EXPECT_EQ(overlapSeam({}, previous, next, 32, 4), 0U);
    EXPECT_EQ(overlapSeam(before, previous, secondWindow({}), 32, 4), 0U);
    EXPECT_EQ(overlapSeam(before, previous, next, 0, 4), 0U);
}

// The seam a pass over the overlap alone shows: however often a word or a phrase comes back, the next
// stretch's tokens are skipped as far as they say what the overlap said and the tokens so far said it too.
TEST(OverlapSeam, FollowsWhatTheOverlapHeard) {
    struct Case {
        std::string what;
        HeardStretch previous, next;
        OverlapHeard overlap;
        std::optional<std::size_t> previousSaid;
        std::size_t skipped;
    };
    const std::vector<int> yes{7};
    // A refrain of six tokens said again and again, longer than the overlap's three.
    std::vector<int> refrain;
    for (int round = 0; round < 6; ++round)
        refrain = joined(refrain, tokensFrom(100, 6));
    const std::vector<int> refrainNext = joined(tokensFrom(103, 3), joined(refrain, tokensFrom(100, 3)));
    const std::vector<int> loopRound{900, 901, 902};
    // A phrase the speaker says again.
    const std::vector<int> phrase{800, 801, 802, 803, 804};
    for (const Case &c : {
             Case{"a pause over the overlap, the same word either side",
                  firstWindow(joined(tokensFrom(10, 9), yes)),
                  secondWindow(joined(yes, tokensFrom(30, 9))),
                  {},
                  std::nullopt,
                  0},
             Case{"a refrain longer than the overlap",
                  firstWindow(refrain),
                  secondWindow(refrainNext),
                  {tokensFrom(103, 3)},
                  std::nullopt,
                  3},
             Case{"a word both heard, said again after the overlap",
                  firstWindow(joined(tokensFrom(10, 9), yes)),
                  secondWindow(joined(yes, joined(tokensFrom(30, 9), yes))),
                  {yes},
                  std::nullopt,
                  1},
             Case{"a next stretch cut within the overlap",
                  firstWindow(tokensFrom(100, 17)),
                  secondWindow(tokensFrom(114, 2), false),
                  {tokensFrom(114, 3)},
                  std::nullopt,
                  2},
             Case{"a cut stretch that said all of the overlap",
                  firstWindow(tokensFrom(100, 17), false),
                  secondWindow(tokensFrom(114, 9)),
                  {tokensFrom(114, 3)},
                  std::nullopt,
                  3},
             Case{"a cut stretch measured to have said part of the overlap",
                  firstWindow(tokensFrom(100, 15), false),
                  secondWindow(tokensFrom(114, 9)),
                  {tokensFrom(114, 3)},
                  1,
                  1},
             Case{"a cut before the overlap whose last word opens it by chance",
                  firstWindow(joined(tokensFrom(100, 10), {114}), false),
                  secondWindow(tokensFrom(114, 9)),
                  {tokensFrom(114, 3)},
                  0,
                  0},
             Case{"a cut stretch that said the overlap's first word, after which the next said one at its edge",
                  firstWindow(joined(tokensFrom(100, 10), {606, 202}), false),
                  secondWindow(joined({606, 202, 505, 303}, tokensFrom(300, 5))),
                  {{202, 505, 303}},
                  1,
                  2},
             Case{"a cut just before the overlap, then a word across its start that both heard",
                  firstWindow(joined(tokensFrom(100, 10), {303}), false),
                  secondWindow(joined({303, 505, 202, 606}, tokensFrom(300, 5))),
                  {{505, 202, 606}},
                  0,
                  1},
             Case{"a cut just before a chant said across the overlap's start",
                  firstWindow(joined(tokensFrom(100, 10), {115, 122, 115, 122}), false),
                  secondWindow({115, 122, 115, 122, 115, 122, 115}),
                  {{115, 122, 115, 122, 115}},
                  0,
                  0},
             Case{"an unmeasured cut inside the overlap: what the tokens so far end with of it",
                  firstWindow(joined(tokensFrom(100, 10), tokensFrom(114, 2)), false),
                  secondWindow(joined(tokensFrom(114, 6), tokensFrom(300, 5))),
                  {tokensFrom(114, 6)},
                  std::nullopt,
                  2},
             Case{"a stretch that looped before the overlap, whose words recur in the next by chance",
                  firstWindow(joined(joined(tokensFrom(100, 10), {21, 22}), loopRound), false),
                  secondWindow(joined({21, 30, 22, 31}, tokensFrom(300, 5))),
                  {{21, 30, 22, 31}},
                  std::nullopt,
                  0},
             Case{"a loop before the overlap ends the stretch",
                  firstWindow(joined(tokensFrom(100, 10), loopRound), false),
                  secondWindow(tokensFrom(114, 9)),
                  {tokensFrom(114, 3)},
                  std::nullopt,
                  0},
             Case{"a loop over the overlap, which hides what follows it: shared runs decide up to its round",
                  firstWindow(joined(tokensFrom(100, 10), loopRound), false),
                  secondWindow(joined(joined(tokensFrom(108, 2), loopRound), tokensFrom(300, 5)), false),
                  {joined(joined(tokensFrom(108, 2), loopRound), loopRound), false},
                  std::nullopt,
                  5},
             Case{"a loop over the overlap after a refrain the next stretch says again after its round",
                  firstWindow(joined(refrain, loopRound), false),
                  secondWindow(joined(joined(loopRound, refrain), tokensFrom(300, 5)), false),
                  {joined(joined(loopRound, loopRound), loopRound), false},
                  std::nullopt,
                  3},
             Case{"a loop over the overlap that the tokens so far go on past (a later pass heard what followed)",
                  firstWindow(joined(joined(tokensFrom(100, 10), loopRound), tokensFrom(300, 6)), false),
                  secondWindow(joined(joined(loopRound, tokensFrom(300, 6)), tokensFrom(400, 5)), false),
                  {joined(joined(loopRound, loopRound), loopRound), false},
                  std::nullopt,
                  9},
             Case{"misheard words at the edges",
                  firstWindow(tokensFrom(100, 20)),
                  secondWindow(joined({7}, tokensFrom(116, 9))),
                  {joined({8}, tokensFrom(116, 4))},
                  std::nullopt,
                  5},
             Case{"an overlap that did not fit its decoder, after a pass cut before it: a phrase said again later in "
                  "the next stretch shares nothing",
                  firstWindow(joined(joined(tokensFrom(100, 10), phrase), tokensFrom(120, 10)), false),
                  secondWindow(joined(joined(tokensFrom(130, 3), phrase), tokensFrom(140, 30))),
                  {joined(joined(tokensFrom(130, 3), phrase), tokensFrom(140, 4)), false},
                  std::nullopt,
                  0},
             Case{"a loop over the overlap after a pass cut one token into it: what the tokens so far end with of "
                  "what the overlap said before its loop",
                  firstWindow(joined(joined(joined(tokensFrom(100, 10), phrase), tokensFrom(120, 10)), {130}), false),
                  secondWindow(joined(joined(tokensFrom(130, 4), phrase), tokensFrom(140, 20))),
                  {joined(joined(joined(tokensFrom(130, 4), phrase), loopRound), joined(loopRound, loopRound)), false},
                  std::nullopt,
                  1},
             Case{"the same where the phrase is the last the pass said before the overlap",
                  firstWindow(joined(joined(tokensFrom(100, 10), phrase), {130}), false),
                  secondWindow(joined(joined(tokensFrom(130, 4), phrase), tokensFrom(140, 20))),
                  {joined(joined(joined(tokensFrom(130, 4), phrase), loopRound), joined(loopRound, loopRound)), false},
                  std::nullopt,
                  1},
             Case{"a loop over the overlap beside a pass measured to have been cut before it, and a next stretch "
                  "cut within what the overlap said before its loop that opens with the phrase said last before the "
                  "cut: the phrase is said again",
                  firstWindow(joined(tokensFrom(100, 2), phrase), false),
                  secondWindow(joined(phrase, tokensFrom(140, 2)), false),
                  {joined(joined(joined(phrase, tokensFrom(140, 4)), loopRound), loopRound), false},
                  0,
                  0},
             Case{"the same where the pass was measured to have said the phrase in the overlap",
                  firstWindow(joined(tokensFrom(100, 2), phrase), false),
                  secondWindow(joined(phrase, tokensFrom(140, 2)), false),
                  {joined(joined(joined(phrase, tokensFrom(140, 4)), loopRound), loopRound), false},
                  5,
                  5},
             Case{"an overlap whose words did not fit the decoder: shared runs decide",
                  firstWindow(tokensFrom(100, 105)),
                  secondWindow(joined(tokensFrom(190, 15), tokensFrom(300, 90))),
                  {tokensFrom(190, 8), false},
                  std::nullopt,
                  15},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(overlapSeam(c.previous.tokens, c.previous, c.next, c.overlap, c.previousSaid, 32, 4), c.skipped);
    }
}

// What a stretch cut short said of the overlap before it went on with words of its own (invented over noise).
TEST(OverlapSeam, MeasuresWhatACutStretchSaidOfTheOverlapBeforeOtherWords) {
    const std::vector<int> before = tokensFrom(100, 5);
    const OverlapHeard overlap{joined({300, 301}, tokensFrom(700, 20))};
    struct Case {
        std::string what;
        std::vector<int> tokens;
        std::optional<std::size_t> said;
    };
    for (const Case &c : {
             Case{"one word, then its own", joined(joined(before, {300}), tokensFrom(500, 20)), 1},
             Case{"two words, then its own", joined(joined(before, {300, 301}), tokensFrom(500, 20)), 2},
             Case{"all it said, then more", joined(joined(before, overlap.tokens), {900, 901}), 22},
             Case{"none of them", joined(before, tokensFrom(500, 20)), std::nullopt},
             Case{"nothing after what came before", before, std::nullopt},
             Case{"another beginning", joined(tokensFrom(150, 5), {300}), std::nullopt},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(overlapSaidBeforeOtherWords(c.tokens, before, overlap), c.said);
    }
    // The seam then skips that word of the next stretch, which says the overlap.
    const std::vector<int> tokens = joined(joined(before, {300}), tokensFrom(500, 20));
    const std::vector<int> next = joined(overlap.tokens, tokensFrom(800, 5));
    EXPECT_EQ(overlapSeam(tokens, firstWindow(tokens, false), secondWindow(next), overlap,
                          overlapSaidBeforeOtherWords(tokens, before, overlap), 32, 4),
              1U);
}

// Speech whose phrase comes back, heard by two windows whose overlap's own pass loops or fills its decoder, the
// first window's pass stopping (cut by its budget, or looping itself) anywhere from a few words before the
// overlap to its end: the next window's first tokens are skipped exactly as far as the tokens so far hold
// them. Measured: a pass over what came before the overlap shows how much of it the cut pass said, as the
// engines measure a window decoded in one pass; unmeasured (a window decoded in halves), where the tokens so
// far end within the overlap.
TEST(OverlapSeam, APassStoppedAroundAnOverlapWhoseOwnPassLoopedSkipsOnlyWhatItSaid) {
    constexpr std::size_t overlapStart = 40, overlapEnd = 55; // the first window's tokens [0, 55)
    const std::vector<int> phrase{800, 801, 802, 803, 804};
    const std::vector<int> loopRound{900, 901, 902};
    std::vector<std::string> wrong;
    std::size_t cases = 0, wrongCases = 0;
    for (std::size_t again = 0; again + phrase.size() <= overlapEnd - overlapStart; ++again) {
        // The phrase at 15 and again `again` words into the overlap.
        std::vector<int> said = tokensFrom(100, 130);
        std::copy(phrase.begin(), phrase.end(), said.begin() + 15);
        std::copy(phrase.begin(), phrase.end(), said.begin() + static_cast<std::ptrdiff_t>(overlapStart + again));
        const auto span = [&said](std::size_t from, std::size_t to) {
            return std::vector<int>(said.begin() + static_cast<std::ptrdiff_t>(from),
                                    said.begin() + static_cast<std::ptrdiff_t>(to));
        };
        for (std::size_t stop = overlapStart - 6; stop <= overlapEnd; ++stop)
            for (const bool previousLooped : {false, true})
                for (std::size_t loopAt = overlapStart + 1; loopAt <= overlapEnd; ++loopAt)
                    for (const bool filled : {false, true}) {
                        // The overlap's pass loops where the first window's did, or at `loopAt`; or its room runs
                        // out after as many words.
                        const std::size_t overlapStop = previousLooped && stop > overlapStart ? stop : loopAt;
                        if (previousLooped && filled)
                            continue;
                        OverlapHeard overlap{span(overlapStart, overlapStop), false};
                        if (!filled)
                            for (int round = 0; round < 3; ++round)
                                overlap.tokens = joined(overlap.tokens, loopRound);
                        std::vector<int> first = span(0, stop);
                        if (previousLooped)
                            first = joined(first, loopRound);
                        // The next window loops where the first did (the same sound), else hears on.
                        const bool nextLoops = previousLooped && stop > overlapStart;
                        const std::vector<int> next =
                            nextLoops ? joined(span(overlapStart, stop), loopRound) : span(overlapStart, 100);
                        const std::size_t held =
                            nextLoops ? next.size() : (stop > overlapStart ? stop - overlapStart : 0);
                        // The pass over what came before the overlap is cut too where the first window's stopped
                        // before it; else it shows what the first window said of the overlap's beginning.
                        const std::vector<int> before = span(0, std::min(stop, overlapStart));
                        const auto measured = cutStretchSaidOfOverlap(first, before, stop <= overlapStart,
                                                                      overlapBeginning(overlap));
                        for (const auto previousSaid : {measured, std::optional<std::size_t>{}}) {
                            if (!previousSaid && stop <= overlapStart)
                                continue;
                            ++cases;
                            const std::size_t seam = overlapSeam(first, firstWindow(first, false),
                                                                 secondWindow(next), overlap, previousSaid, 32, 4);
                            if (seam != held && wrongCases++ < 20)
                                wrong.push_back("phrase " + std::to_string(again) + " into the overlap, stop " +
                                                std::to_string(stop) + (previousLooped ? " looping" : " cut") +
                                                ", overlap's pass " + (filled ? "filled" : "looped") + " at " +
                                                std::to_string(overlapStop) +
                                                (previousSaid ? ", measured" : ", unmeasured") + ": skipped " +
                                                std::to_string(seam) + " of " + std::to_string(held));
                        }
                    }
    }
    EXPECT_GT(cases, 5000U);
    EXPECT_EQ(wrongCases, 0U) << "of " << cases << " cases, the first: " << ::testing::PrintToString(wrong);
}

} // namespace
} // namespace overlap_seam_test
} // namespace sonvale
