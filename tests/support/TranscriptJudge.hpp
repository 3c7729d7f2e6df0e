#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// Judges a recognizer's transcript of speech whose words repeat, where "word 17 came back twice" cannot be
// read off a token: a transcript is right when it reads as the said words in order, each at most once,
// with no word added, every said word kept unless a warned stretch holds it. Where nothing is warned that
// is the exact word sequence.
namespace sonvale::testing {

// A said word: its number and the seconds it is heard over.
struct SaidWord {
    int token = 0;
    double start = 0, end = 0;
};

// A stretch in seconds that a warning names as lost.
struct WarnedStretch {
    double from = 0, to = 0;
};

struct TranscriptVerdict {
    bool right = true;
    std::size_t lost = 0;  // said words the closest reading of the transcript leaves out
    std::size_t added = 0; // heard words it cannot place
    std::string fault;     // where the closest reading first goes wrong
};

// A word said within a stretch of `heardWhole` (one a window heard whole, without a loop or a cut) is never
// excused by a warning: a warning names a loss, it does not license one.
TranscriptVerdict judgeTranscript(const std::vector<SaidWord> &said, const std::vector<int> &heard,
                                  const std::vector<WarnedStretch> &warned,
                                  const std::vector<WarnedStretch> &heardWhole = {});

// Counts one row of a sweep from calls that may run on many threads. A wrong call is a test failure
// (the first 20 are described); with SONVALE_SWEEP_COUNTS set in the environment the row only prints its
// counts, so that builds that fail the row can be compared by them; with SONVALE_SWEEP_CALLS naming a file,
// each call's line ("<row> TAB right|wrong TAB <call>") is added to it, to compare builds call by call.
class SweepTally {
public:
    explicit SweepTally(std::string row);
    // A wrong call is described with the warnings it logged.
    void add(const TranscriptVerdict &verdict, const std::string &call, const std::vector<std::string> &warnings);
    // Prints the counts and, unless counting, fails the test for the wrong calls.
    void finish();

    static bool countingOnly();

private:
    std::mutex mutex_;
    std::string row_;
    std::size_t right_ = 0, wrong_ = 0, lost_ = 0, added_ = 0;
    std::vector<std::string> described_;
    std::vector<std::string> calls_;
};

} // namespace sonvale::testing
