#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Speech whose words repeat, as people say it: sentences that say "the", "a", "he" again and again, a small
// vocabulary, refrains and chants longer than two recognition windows share, stutters and phrases said
// again, each drawn from a seed. The sentences are the quoted examples of Debian's wordnet-base verb list
// (/usr/share/wordnet/data.verb), so that no sweep rests on text picked by hand.
namespace sonvale::testing {

enum class RepeatingText {
    sentences,       // the example sentences one after another
    smallVocabulary, // words drawn at random from the 20–50 most used words of the sentences
    countingRefrain, // sentences, then "one two … ten" three times running, and again
    chant,           // sentences, then a phrase of 2–5 words said twelve times running, and again
    stutters,        // sentences in which a quarter of the words are said two or three times running
    phrasesAgain,    // sentences in which a phrase of 8–12 words is said again a few words later
    namesAndNumbers, // sentences in which a few names and numbers come back again and again, in pairs too
};

inline constexpr RepeatingText kRepeatingTexts[] = {RepeatingText::sentences,       RepeatingText::smallVocabulary,
                                                    RepeatingText::countingRefrain, RepeatingText::chant,
                                                    RepeatingText::stutters,        RepeatingText::phrasesAgain};

std::string_view repeatingTextName(RepeatingText kind);

// The example sentences' words, lower-case, sentence after sentence in the list's order.
const std::vector<std::string> &exampleSentenceWords();

// `count` words of text of `kind`; the same seed gives the same words.
std::vector<std::string> repeatingWords(RepeatingText kind, std::size_t count, std::uint32_t seed);

// A stretch without speech: `seconds` s from `start` s.
struct Pause {
    double start = 0, seconds = 0;
};

// A word said at `onset` seconds.
struct TimedWord {
    std::string word;
    double onset = 0;
};

struct SpeechPlan {
    double seconds = 0;            // the recording's length
    double wordsPerSecond = 2.5;   // between pauses, from 0.1 s on
    std::vector<Pause> pauses;     // where nobody speaks; the words go on after each
    std::vector<std::string> echo; // said just before and again just after each pause, if any
    RepeatingText text = RepeatingText::sentences;
    std::uint32_t seed = 1;
    // Where the rate changes: from each of these seconds (in order) on, words come at its rate.
    std::vector<std::pair<double, double>> rateFrom{};
};

// The words of `plan` with their onsets: one every 1 / rate s (`wordsPerSecond`, then each of `rateFrom`),
// none starting inside a pause (the next one starts where the pause ends), the last ones before each pause
// and the first after it replaced by the echo, and none after the end.
std::vector<TimedWord> plannedSpeech(const SpeechPlan &plan);

// Index of the first of `words` with its onset at or after `seconds` (the words' count when none is).
std::size_t firstWordFrom(const std::vector<TimedWord> &words, double seconds);

// The plan in words, for a failure's message.
std::string describePlan(const SpeechPlan &plan);

// From `first` to `last` (within a rounding) in steps of `step`.
std::vector<double> evenSteps(double first, double last, double step);

// Windows of a recognizer: `window` s long, one every `hop` s, so that each shares `window` − `hop` s with
// the next.
struct Windowing {
    double window = 0, hop = 0;
};

// Pauses swept over the windows' overlaps: for each text, rate, length and pause length, a pause at every
// `offsetStep` from one that ends where each overlap begins to one that begins where it ends, over every
// overlap of the recording at once, with each echo said around it.
struct PauseSweep {
    std::vector<RepeatingText> texts;
    std::vector<double> rates, lengths, pauseSeconds;
    double offsetStep = 0.5;
    std::vector<std::vector<std::string>> echoes{{}};
};

std::vector<SpeechPlan> pausePlans(const PauseSweep &sweep, Windowing windowing);

// Words said just before and again just after a pause.
extern const std::vector<std::vector<std::string>> kEchoPhrases;
// The kinds that say a stretch again: refrains, chants, stutters and phrases said again.
extern const std::vector<RepeatingText> kRefrainTexts;

// Numbers for the words of a recording, first seen first: word k gets `first` + k, wrapping after `count`
// numbers (so a longer text only repeats more).
std::vector<int> wordNumbers(const std::vector<TimedWord> &words, int first, int count);

} // namespace sonvale::testing
