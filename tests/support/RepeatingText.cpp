/*
 * Makes word sequences that repeat themselves in chosen ways and places them on a timeline with
 * pauses and changes of rate. The words come from WordNet's example sentences, and one seeded
 * generator is passed by reference through all the makers of a text, so the order of the draws is
 * part of the result: an added or moved draw changes the words after it. Planned speech fixes the
 * onsets first, then asks for just as many words. The sweep at the end builds many such plans,
 * with pauses placed around the overlaps of a sliding window.
 */
#include "RepeatingText.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace sonvale::testing {

namespace {

const char *const kExampleSentences = "/usr/share/wordnet/data.verb";
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
const std::vector<std::string> kCounting{"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};

// A small linear congruential generator: the same seed gives the same text on every machine.
class Draw {
public:
    // Multiplying by an odd number modulo 2^32 maps different seeds to different states, so
    // neighbouring seeds do not share a starting point.
    explicit Draw(std::uint32_t seed) : state_(seed * 2654435761U + 12345U) {}
    std::size_t below(std::size_t bound) {
        state_ = state_ * 1664525U + 1013904223U;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped. The result lies in 0 to `bound` - 1, and `bound` must not be 0.
        return (state_ >> 8) % bound;
    }

private:
    std::uint32_t state_;
};

// The words of every quoted example, split at whatever is no letter or apostrophe.
std::vector<std::string> readExampleWords() {
    std::ifstream in(kExampleSentences);
    if (!in)
        throw std::runtime_error(std::string("no ") + kExampleSentences + ": install wordnet-base");
    std::vector<std::string> words;
    for (std::string line; std::getline(in, line);) {
        // In WordNet's data files the lines that begin with a space are the notice at the top, not
        // entries.
        if (line.empty() || line[0] == ' ')
            continue;
        bool quoted = false;
        std::string word;
        for (const char c : line) {
            // The flag flips before the letter test, so a closing quote already counts as outside
            // and ends the last word: "Don't go" in quotes gives "don't" and "go".
            if (c == '"')
                quoted = !quoted;
            const bool letter = std::isalpha(static_cast<unsigned char>(c)) || c == '\'';
            if (quoted && letter)
                word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            else if (!word.empty())
                words.push_back(std::exchange(word, {}));
        }
    }
    return words;
}

// The `count` most used words of the sentences, most used first.
std::vector<std::string> mostUsedWords(std::size_t count) {
    std::map<std::string, std::size_t> uses;
    for (const std::string &word : exampleSentenceWords())
        ++uses[word];
    std::vector<std::pair<std::size_t, std::string>> ranked;
    for (const auto &[word, times] : uses)
        ranked.emplace_back(times, word);
    // The map lists words alphabetically and the stable sort keeps that order among equal counts,
    // so ties fall the same way in every run.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<std::string> words;
    for (std::size_t k = 0; k < count && k < ranked.size(); ++k)
        words.push_back(ranked[k].second);
    return words;
}

// The sentences' words from a place the seed chooses, on and on.
class SentenceStream {
public:
    explicit SentenceStream(Draw &draw) : words_(exampleSentenceWords()), next_(draw.below(words_.size())) {}
    const std::string &next() { return words_[next_++ % words_.size()]; }

private:
    // Must stay declared before `next_`, whose initializer draws below this list's size. The
    // reference stays valid because the list is a static that lives to the end of the program.
    const std::vector<std::string> &words_;
    std::size_t next_;
};

void append(std::vector<std::string> &text, const std::vector<std::string> &words, std::size_t times = 1) {
    for (std::size_t k = 0; k < times; ++k)
        text.insert(text.end(), words.begin(), words.end());
}

// Sentences between runs of `refrain` (said `times` times running), 5–30 words apart.
std::vector<std::string> sentencesAround(const std::vector<std::string> &refrain, std::size_t times, std::size_t count,
                                         Draw &draw) {
    SentenceStream sentences(draw);
    std::vector<std::string> text;
    // Whole rounds are added, so the text usually runs past `count`; `repeatingWords` cuts it to
    // length.
    while (text.size() < count) {
        for (std::size_t k = 5 + draw.below(26); k > 0; --k)
            text.push_back(sentences.next());
        append(text, refrain, times);
    }
    return text;
}

std::vector<std::string> chant(std::size_t count, Draw &draw) {
    SentenceStream sentences(draw);
    std::vector<std::string> phrase;
    // A phrase of 2 to 5 words, said 12 times running. `sentencesAround` opens a stream of its own
    // with a further draw, so the words between the chants start from another place.
    for (std::size_t k = 2 + draw.below(4); k > 0; --k)
        phrase.push_back(sentences.next());
    return sentencesAround(phrase, 12, count, draw);
}

std::vector<std::string> stutters(std::size_t count, Draw &draw) {
    SentenceStream sentences(draw);
    std::vector<std::string> text;
    while (text.size() < count) {
        const std::string &word = sentences.next();
        // One word in four, on average, is said two or three times. `word` refers to the static
        // word list and not to `text`, so it stays valid when the insertion reallocates.
        text.insert(text.end(), draw.below(4) == 0 ? 2 + draw.below(2) : 1, word);
    }
    return text;
}

std::vector<std::string> phrasesAgain(std::size_t count, Draw &draw) {
    SentenceStream sentences(draw);
    std::vector<std::string> text;
    while (text.size() < count) {
        // A phrase of 8 to 12 words, 0 to 5 other words, the same phrase again, then 4 to 23 words
        // before the next round. With a gap of 0 the two copies touch.
        std::vector<std::string> phrase;
        for (std::size_t k = 8 + draw.below(5); k > 0; --k)
            phrase.push_back(sentences.next());
        append(text, phrase);
        for (std::size_t k = draw.below(6); k > 0; --k)
            text.push_back(sentences.next());
        append(text, phrase);
        for (std::size_t k = 4 + draw.below(20); k > 0; --k)
            text.push_back(sentences.next());
    }
    return text;
}

// Sentences into which a name, a number or a name with its number (from a few of each) is said every 2–6
// words, so that the same pair comes back a few words later and in every stretch.
std::vector<std::string> namesAndNumbers(std::size_t count, Draw &draw) {
    static const std::vector<std::string> names{"anna", "omar", "li", "maria", "jones"};
    static const std::vector<std::vector<std::string>> numbers{
        {"twenty", "one"}, {"forty", "two"}, {"seven"}, {"nineteen", "ninety", "nine"}, {"three", "hundred"}};
    SentenceStream sentences(draw);
    std::vector<std::string> text;
    while (text.size() < count) {
        for (std::size_t k = 2 + draw.below(5); k > 0; --k)
            text.push_back(sentences.next());
        // Both draws are made whichever case follows, so each round takes the same number of draws
        // here.
        const std::size_t name = draw.below(names.size());
        const std::size_t number = draw.below(numbers.size());
        switch (draw.below(3)) {
        case 0:
            text.push_back(names[name]);
            break;
        case 1:
            append(text, numbers[number]);
            break;
        default:
            text.push_back(names[name % 2]); // the first two names have their own numbers
            append(text, numbers[name % 2]);
        }
    }
    return text;
}

// The rate of speech at `seconds` into a plan.
double rateAt(const SpeechPlan &plan, double seconds) {
    // The last entry that has started wins, so `rateFrom` must be in order of time: with changes
    // at 10 s and 20 s, second 15 gets the rate of the first.
    double rate = plan.wordsPerSecond;
    for (const auto &[from, changed] : plan.rateFrom)
        if (seconds >= from)
            rate = changed;
    return rate;
}

} // namespace

std::string_view repeatingTextName(RepeatingText kind) {
    switch (kind) {
    case RepeatingText::sentences:
        return "sentences";
    case RepeatingText::smallVocabulary:
        return "small vocabulary";
    case RepeatingText::countingRefrain:
        return "counting refrain";
    case RepeatingText::chant:
        return "chant";
    case RepeatingText::stutters:
        return "stutters";
    case RepeatingText::phrasesAgain:
        return "phrases said again";
    case RepeatingText::namesAndNumbers:
        return "names and numbers";
    }
    return "?";
}

const std::vector<std::string> &exampleSentenceWords() {
    // The file is read once, at the first call. If reading throws, the static stays uninitialized
    // and the next call tries again.
    static const std::vector<std::string> words = readExampleWords();
    return words;
}

std::vector<std::string> repeatingWords(RepeatingText kind, std::size_t count, std::uint32_t seed) {
    Draw draw(seed);
    std::vector<std::string> text;
    switch (kind) {
    case RepeatingText::sentences: {
        SentenceStream sentences(draw);
        while (text.size() < count)
            text.push_back(sentences.next());
        break;
    }
    case RepeatingText::smallVocabulary: {
        // Between 20 and 50 different words, as far as the sentences have that many.
        const std::vector<std::string> vocabulary = mostUsedWords(20 + draw.below(31));
        while (text.size() < count)
            text.push_back(vocabulary[draw.below(vocabulary.size())]);
        break;
    }
    case RepeatingText::countingRefrain:
        text = sentencesAround(kCounting, 3, count, draw);
        break;
    case RepeatingText::chant:
        text = chant(count, draw);
        break;
    case RepeatingText::stutters:
        text = stutters(count, draw);
        break;
    case RepeatingText::phrasesAgain:
        text = phrasesAgain(count, draw);
        break;
    case RepeatingText::namesAndNumbers:
        text = namesAndNumbers(count, draw);
        break;
    }
    // The makers stop only once they have at least `count` words, so this only ever cuts, possibly
    // in the middle of a phrase.
    text.resize(count);
    return text;
}

// Returns `words.size()` when no word starts at `seconds` or later, so the result must be checked
// before it is used as an index.
std::size_t firstWordFrom(const std::vector<TimedWord> &words, double seconds) {
    return static_cast<std::size_t>(
        std::find_if(words.begin(), words.end(), [&](const TimedWord &word) { return word.onset >= seconds; }) -
        words.begin());
}

std::vector<TimedWord> plannedSpeech(const SpeechPlan &plan) {
    // The onsets first: every word's slot, moved past the pauses.
    std::vector<double> onsets;
    // For each pause, the number of words before it and the index of the first word after it;
    // `kNone` means that no word follows.
    std::vector<std::size_t> slotsBeforePause(plan.pauses.size(), 0), firstAfterPause(plan.pauses.size(), kNone);
    // With 2 words a second and a pause of 2 s from 1.0, the onsets are 0.1, 0.6, 3.0, 3.5: the
    // slot at 1.1 moves to the pause's end, and the next step counts from there. Rates must be
    // above zero, or the walk does not advance.
    for (double at = 0.1;; at += 1.0 / rateAt(plan, at)) {
        // Because the pauses are in order, a slot moved to the end of one that falls into the next
        // is moved again in the same pass.
        for (const Pause &pause : plan.pauses) // in order of their starts
            if (at >= pause.start && at < pause.start + pause.seconds)
                at = pause.start + pause.seconds;
        if (at >= plan.seconds)
            break;
        // Runs before the onset is stored, so `onsets.size()` is this word's own index, and one
        // more is the count including it. In the example above both values end up as 2.
        for (std::size_t p = 0; p < plan.pauses.size(); ++p)
            if (at < plan.pauses[p].start)
                slotsBeforePause[p] = onsets.size() + 1;
            else if (firstAfterPause[p] == kNone)
                firstAfterPause[p] = onsets.size();
        onsets.push_back(at);
    }
    std::vector<std::string> words = repeatingWords(plan.text, onsets.size(), plan.seed);
    const std::size_t echo = plan.echo.size();
    // The echo replaces words and adds none, so the onsets stay as they are. With the echo "thank
    // you" in the example, words 0 and 1 and words 2 and 3 become it. A side with too few words is
    // left alone, and where two pauses are close the later one may overwrite the echo after the
    // earlier.
    for (std::size_t p = 0; p < plan.pauses.size() && echo > 0; ++p) {
        if (slotsBeforePause[p] >= echo)
            std::copy(plan.echo.begin(), plan.echo.end(),
                      words.begin() + static_cast<std::ptrdiff_t>(slotsBeforePause[p] - echo));
        if (firstAfterPause[p] != kNone && firstAfterPause[p] + echo <= words.size())
            std::copy(plan.echo.begin(), plan.echo.end(),
                      words.begin() + static_cast<std::ptrdiff_t>(firstAfterPause[p]));
    }
    std::vector<TimedWord> timed;
    for (std::size_t k = 0; k < onsets.size(); ++k)
        timed.push_back({words[k], onsets[k]});
    return timed;
}

// Names the seed as well as the settings, so that a failing plan can be told from its neighbours
// and built again.
std::string describePlan(const SpeechPlan &plan) {
    std::ostringstream text;
    text << repeatingTextName(plan.text) << " (seed " << plan.seed << "), " << plan.wordsPerSecond
         << " words a second, ";
    for (const auto &[from, rate] : plan.rateFrom)
        text << rate << " from " << from << " s, ";
    text << plan.seconds << " s";
    for (const Pause &pause : plan.pauses)
        text << ", pause of " << pause.seconds << " s from " << pause.start << " s";
    if (!plan.echo.empty()) {
        text << ", said around each pause:";
        for (const std::string &word : plan.echo)
            text << " " << word;
    }
    return text.str();
}

std::vector<double> evenSteps(double first, double last, double step) {
    std::vector<double> values;
    // Each value is computed from `k`, so rounding does not add up, and the small allowance keeps
    // `last` itself in: -1 to 2 by 0.5 gives seven values. `step` must be above zero; a `first`
    // beyond `last` gives none.
    for (int k = 0; first + k * step <= last + 1e-9; ++k)
        values.push_back(first + k * step);
    return values;
}

const std::vector<std::vector<std::string>> kEchoPhrases{
    {"yes"}, {"thank", "you"}, {"okay"}, {"i", "think"}, {"no", "no"}};
const std::vector<RepeatingText> kRefrainTexts{RepeatingText::countingRefrain, RepeatingText::chant,
                                               RepeatingText::stutters, RepeatingText::phrasesAgain};

namespace {

// A pause of `pauseSeconds` s `offset` s after the start of every overlap, none over another.
std::vector<Pause> pausesOverEveryOverlap(double seconds, Windowing windowing, double pauseSeconds, double offset) {
    std::vector<Pause> pauses;
    // Windows start at multiples of the hop, so an overlap starts at each multiple from the first
    // and lasts window - hop. With a window of 10, a hop of 8 and 30 s of speech, the overlaps
    // start at 8, 16 and 24; an offset of -1 puts pauses at 7, 15 and 23. A pause that would start
    // before 0, reach the end of the speech or run into the one before is left out.
    for (double overlap = windowing.hop;
         overlap + windowing.window - windowing.hop <= seconds && seconds > windowing.window; overlap += windowing.hop)
        if (overlap + offset >= 0 && overlap + offset + pauseSeconds < seconds &&
            (pauses.empty() || overlap + offset >= pauses.back().start + pauses.back().seconds))
            pauses.push_back({overlap + offset, pauseSeconds});
    return pauses;
}

} // namespace

std::vector<SpeechPlan> pausePlans(const PauseSweep &sweep, Windowing windowing) {
    std::vector<SpeechPlan> plans;
    std::uint32_t seed = 1;
    // The offsets run from a pause that ends where the overlap begins to one that begins where it
    // ends. Every combination takes the next seed, so adding a value to the sweep also changes the
    // words of the plans after it.
    for (const RepeatingText text : sweep.texts)
        for (const double rate : sweep.rates)
            for (const double seconds : sweep.lengths)
                for (const double pause : sweep.pauseSeconds)
                    for (const double offset : evenSteps(-pause, windowing.window - windowing.hop, sweep.offsetStep))
                        for (const auto &echo : sweep.echoes)
                            plans.push_back({seconds, rate, pausesOverEveryOverlap(seconds, windowing, pause, offset),
                                             echo, text, seed++});
    return plans;
}

std::vector<int> wordNumbers(const std::vector<TimedWord> &words, int first, int count) {
    std::map<std::string, int> numbers;
    std::vector<int> numbered;
    for (const TimedWord &word : words) {
        // The number is worked out before the insertion, so it counts the different words seen so
        // far; a known word keeps its old one. With `first` 100 and `count` 50, "a b a" gives 100,
        // 101, 100, and the 51st different word gets 100 again. `count` must not be 0.
        const auto [entry, added] = numbers.emplace(word.word, first + static_cast<int>(numbers.size()) % count);
        numbered.push_back(entry->second);
    }
    return numbered;
}

} // namespace sonvale::testing
