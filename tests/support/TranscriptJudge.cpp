/*
 * Judges heard tokens against the words said, and tallies the verdicts of many calls.
 * judgeTranscript marks which said words may be lost, then asks whether the heard words read as
 * the rest in order; only if they don't does it work out the closest reading, to count and name
 * the fault. SweepTally gathers verdicts under a lock through add(), and finish() reports them as
 * test failures or, when only counting, as printed lines.
 */
#include "TranscriptJudge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace sonvale::testing {

namespace {

// Warned times are printed to the hundredth of a second.
constexpr double kWarnedTimeSlack = 0.01;
constexpr std::size_t kDescribedCalls = 20;

// Touching the stretch is enough: a warning over 2.00 to 3.00 s also covers a word that starts at
// 3.005 s.
bool warnedOver(const SaidWord &word, const std::vector<WarnedStretch> &warned) {
    return std::any_of(warned.begin(), warned.end(), [&](const WarnedStretch &stretch) {
        return word.start < stretch.to + kWarnedTimeSlack && word.end >= stretch.from - kWarnedTimeSlack;
    });
}

// Whether the heard words read as the said ones in order, leaving out only words that may be lost.
bool readsAsSaid(const std::vector<SaidWord> &said, const std::vector<int> &heard, const std::vector<bool> &mayLose) {
    // placed[j]: the first j heard words read as the said words so far.
    std::vector<std::uint8_t> placed(heard.size() + 1, 0);
    placed[0] = 1;
    for (std::size_t i = 0; i < said.size(); ++i) {
        bool any = false;
        // Runs downwards so that placed[j - 1] is still the previous said word's result; upwards,
        // one said 5 would account for both words of a heard "5 5".
        for (std::size_t j = heard.size(); j > 0; --j) {
            placed[j] = (mayLose[i] && placed[j]) || (placed[j - 1] && heard[j - 1] == said[i].token);
            any = any || placed[j];
        }
        // Having heard nothing yet stays possible only while every said word so far may be lost.
        placed[0] = placed[0] && mayLose[i];
        if (!any && !placed[0])
            return false;
    }
    return placed[heard.size()] != 0;
}

// The closest reading (a longest common subsequence) and where it first loses an unwarned word or adds one.
TranscriptVerdict closestReading(const std::vector<SaidWord> &said, const std::vector<int> &heard,
                                 const std::vector<bool> &mayLose) {
    const std::size_t n = said.size(), m = heard.size();
    std::vector<std::uint16_t> common((n + 1) * (m + 1), 0);
    // at(i, j) is the longest common subsequence of the said words from i on and the heard words
    // from j on. The extra last row and column stay 0 for a side that has run out, and filling
    // from the ends lets the walk below go forwards.
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t & { return common[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            at(i, j) = said[i].token == heard[j] ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1)
                                                 : std::max(at(i + 1, j), at(i, j + 1));
    // With 5 said, 4 heard and 3 in common, 2 are lost and 1 is added; losses that a warning
    // excuses count too.
    TranscriptVerdict verdict{false, n - at(0, 0), m - at(0, 0), {}};
    std::ostringstream fault;
    for (std::size_t i = 0, j = 0; i < n || j < m;) {
        if (i < n && j < m && said[i].token == heard[j] && at(i, j) == at(i + 1, j + 1) + 1) {
            ++i, ++j;
        } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
            // Ties drop the said word first, so a word heard as another is reported as lost, or as
            // added when its loss is excused.
            if (!mayLose[i]) {
                fault << "the word at " << said[i].start << " s (said word " << i << ") is lost, and no warning excuses it";
                break;
            }
            ++i;
        } else {
            fault << "heard word " << j << " (token " << heard[j] << ") is added after said word " << i;
            break;
        }
    }
    verdict.fault = fault.str();
    return verdict;
}

} // namespace

TranscriptVerdict judgeTranscript(const std::vector<SaidWord> &said, const std::vector<int> &heard,
                                  const std::vector<WarnedStretch> &warned,
                                  const std::vector<WarnedStretch> &heardWhole) {
    // A word must end before the stretch does: with 2.0 to 3.0 s heard whole, one ending at 3.0 s
    // can still be excused by a warning.
    const auto wholly = [&](const SaidWord &word) {
        return std::any_of(heardWhole.begin(), heardWhole.end(), [&](const WarnedStretch &stretch) {
            return word.start >= stretch.from && word.end < stretch.to;
        });
    };
    std::vector<bool> mayLose(said.size());
    for (std::size_t i = 0; i < said.size(); ++i)
        mayLose[i] = warnedOver(said[i], warned) && !wholly(said[i]);
    // Decides before the closest reading, which pairs a repeated word with its first occurrence:
    // for a said "5 5" of which only the first may be lost, a heard "5" passes here, while that
    // walk would call the second lost.
    if (readsAsSaid(said, heard, mayLose))
        return {};
    TranscriptVerdict verdict = closestReading(said, heard, mayLose);
    if (verdict.fault.empty())
        verdict.fault = "the words are not all in the order said";
    return verdict;
}

SweepTally::SweepTally(std::string row) : row_(std::move(row)) {}

bool SweepTally::countingOnly() {
    const char *counting = std::getenv("SONVALE_SWEEP_COUNTS");
    return counting != nullptr && *counting != '\0';
}

void SweepTally::add(const TranscriptVerdict &verdict, const std::string &call,
                     const std::vector<std::string> &warnings) {
    std::lock_guard lock(mutex_);
    // Right and wrong calls alike are kept, in memory until finish() writes them.
    if (std::getenv("SONVALE_SWEEP_CALLS") != nullptr)
        calls_.push_back(row_ + "\t" + (verdict.right ? "right" : "wrong") + "\t" + call);
    if (verdict.right) {
        ++right_;
        return;
    }
    ++wrong_;
    lost_ += verdict.lost;
    added_ += verdict.added;
    // Later wrong calls still count in the totals but get no description.
    if (described_.size() < kDescribedCalls) {
        std::string described = call + ": " + verdict.fault + " (" + std::to_string(verdict.lost) + " lost, " +
                                std::to_string(verdict.added) + " added); warnings:";
        for (const std::string &warning : warnings)
            described += " [" + warning + "]";
        described_.push_back(described + (warnings.empty() ? " none" : ""));
    }
}

// Belongs after the last add(); nothing is cleared, so a second call would report and append
// everything again.
void SweepTally::finish() {
    std::lock_guard lock(mutex_);
    std::cout << "[counts] " << row_ << ": " << right_ << " right, " << wrong_ << " wrong of " << right_ + wrong_
              << " calls; the wrong ones lose " << lost_ << " and add " << added_ << " words" << std::endl;
    if (const char *file = std::getenv("SONVALE_SWEEP_CALLS")) {
        // Appending lets the rows of several tallies gather in one file.
        std::ofstream out(file, std::ios::app);
        for (const std::string &line : calls_)
            out << line << '\n';
    }
    // Returns before any expectation, so wrong calls don't fail the test in this mode.
    if (countingOnly()) {
        for (const std::string &call : described_)
            std::cout << "[counts]   " << call << std::endl;
        return;
    }
    // ADD_FAILURE doesn't stop the test, so each description is reported before the total.
    for (const std::string &call : described_)
        ADD_FAILURE() << row_ << ", " << call;
    EXPECT_EQ(wrong_, 0U) << row_ << ": of " << right_ + wrong_ << " calls";
}

} // namespace sonvale::testing
