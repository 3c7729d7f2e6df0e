/*
 * Corrects a finished transcript with keyword detections made on the same audio. boost() reduces
 * the detections to one candidate per lower-cased term, orders the candidates and hands them one
 * at a time to apply(). All apply() calls edit one shared word list, so each candidate sees the
 * edits of those before it and the order affects the result. Replacement by text similarity is
 * tried first; placement by detection time is the optional fallback.
 */
#include "Sonvale/ASR/Canary/CanaryKeywordBooster.hpp"

#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.hpp"
#include "platform/text/Unicode.hpp"
#include "platform/text/UnicodeCategories.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace sonvale {

namespace {

constexpr int kCtcBlankId = 1024;
constexpr float kLoadedMaxSimilarity = 0.97F;
constexpr double kSampleRate = 16000.0;

// Pieces between U+0020 spaces, empty ones dropped.
std::vector<std::string> spaceSeparatedWords(std::string_view text) {
    // Only U+0020 separates, so tabs and line breaks stay inside a word. "a  b" gives "a" and "b".
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start)
            words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The caller must keep from + count within words.size(); a count of 0 gives an empty string.
std::string joined(const std::vector<std::string> &words, std::size_t from, std::size_t count) {
    std::string text;
    for (std::size_t k = from; k < from + count; ++k)
        text += (k == from ? "" : " ") + words[k];
    return text;
}

} // namespace

struct CanaryKeywordBooster::Candidate {
    CustomVocabularyTerm term;
    float score;
    // Seconds from the start of the audio; apply() divides it by the audio's length in seconds.
    double startTime;
    std::size_t wordCount;
};

// The limits are stored as given. With maxSimilarity not above minSimilarity no window can qualify
// for replacement, which leaves insertion only.
CanaryKeywordBooster::CanaryKeywordBooster(CtcKeywordSpotter spotter, CtcTokenizer tokenizer, float minScore,
                                           float minSimilarity, float maxSimilarity, bool insertOnMiss,
                                           float insertScoreFloor)
    : spotter_(std::move(spotter)), tokenizer_(std::move(tokenizer)), minScore_(minScore),
      minSimilarity_(minSimilarity), maxSimilarity_(maxSimilarity), insertOnMiss_(insertOnMiss),
      insertScoreFloor_(insertScoreFloor) {}

CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                float insertScoreFloor) {
    const auto folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
    CtcModels models = CtcModels::load(folder, CtcModelVariant::ctc110m);
    CtcTokenizer tokenizer = CtcTokenizer::load();
    return CanaryKeywordBooster(CtcKeywordSpotter(std::move(models), kCtcBlankId), std::move(tokenizer), minScore,
                                minSimilarity, kLoadedMaxSimilarity, insertOnMiss, insertScoreFloor);
}

CustomVocabularyContext CanaryKeywordBooster::tokenized(const CustomVocabularyContext &vocabulary) const {
    // Copying the whole context first carries over everything besides the terms, which are then
    // rebuilt in their original order.
    CustomVocabularyContext result = vocabulary;
    result.terms.clear();
    for (const auto &term : vocabulary.terms) {
        if (term.ctcTokenIds() && !term.ctcTokenIds()->empty())
            result.terms.push_back(term);
        else
            result.terms.emplace_back(term.text(), term.weight(), term.aliases(), term.tokenIds(),
                                      tokenizer_.encode(term.text()), std::nullopt);
    }
    return result;
}

// Punctuation is dropped, not turned into a space, so "e-mail" becomes "email" and still counts as
// one word.
std::string CanaryKeywordBooster::normalize(std::string_view text) {
    std::u32string kept;
    for (const char32_t scalar : platform::text::unicodeScalars(platform::text::lowercased(text)))
        if (!platform::text::isPunctuationScalar(scalar))
            kept.push_back(scalar);
    return platform::text::utf8FromScalars(kept);
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(const std::string &transcript,
                                                         const std::vector<float> &audioSamples,
                                                         const CustomVocabularyContext &vocabulary) const {
    const auto spotted = spotter_.spotKeywordsWithLogProbs(audioSamples, tokenized(vocabulary), minScore_);

    // The best detection of each term (an equal score keeps the earlier one).
    std::map<std::string, Candidate> byTerm;
    for (const auto &detection : spotted.detections) {
        if (detection.score < minScore_)
            continue;
        // Terms that differ only in case share a key, so one of them survives, spelled as in its
        // best detection.
        const std::string &key = detection.term.textLowercased();
        const auto found = byTerm.find(key);
        if (found == byTerm.end())
            byTerm.emplace(key, Candidate{detection.term, detection.score, detection.startTime,
                                          std::max<std::size_t>(1, spaceSeparatedWords(detection.term.text()).size())});
        else if (detection.score > found->second.score)
            found->second = Candidate{detection.term, detection.score, detection.startTime, found->second.wordCount};
    }

    Result result;
    std::vector<Candidate> candidates;
    for (const auto &[key, candidate] : byTerm) {
        result.detected.push_back(candidate.term.text());
        candidates.push_back(candidate);
    }
    // The map runs in lower-cased order, which differs from plain text order: "Zeta" sorts before
    // "alpha" here but after it in the map.
    std::sort(result.detected.begin(), result.detected.end());
    // Without candidates the transcript goes back untouched, while the path below rejoins it with
    // single spaces even if no term is applied.
    if (candidates.empty()) {
        result.text = transcript;
        return result;
    }

    // The floor keeps the divisor in apply() above zero when there are no samples.
    const double audioSeconds = std::max(static_cast<double>(audioSamples.size()) / kSampleRate, 0.001);
    // More words first, then the higher score.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return a.wordCount != b.wordCount ? a.wordCount > b.wordCount : a.score > b.score;
    });
    std::vector<std::string> words = spaceSeparatedWords(transcript);
    // Once "New York" has been written, a later candidate "York" is found in the text and skipped.
    for (const auto &candidate : candidates)
        if (apply(candidate, words, audioSeconds))
            result.applied.push_back(candidate.term.text());
    result.text = joined(words, 0, words.size());
    return result;
}

bool CanaryKeywordBooster::apply(const Candidate &candidate, std::vector<std::string> &words,
                                 double audioSeconds) const {
    const std::string &wanted = candidate.term.textLowercased();
    // This is a substring test over the rejoined text, so a term inside a longer word also counts
    // as present. An empty term is always found and ends here.
    if (platform::text::lowercased(joined(words, 0, words.size())).find(wanted) != std::string::npos)
        return false;
    const std::vector<std::string> termWords = spaceSeparatedWords(candidate.term.text());
    const std::size_t n = std::max<std::size_t>(1, termWords.size());

    // The first window of n words most like the term.
    std::optional<std::size_t> best;
    float bestSimilarity = 0.0F;
    // With 5 words and n = 2, the windows start at 0 to 3. A transcript shorter than the term has
    // no window, so best stays unset.
    for (std::size_t i = 0; words.size() >= n && i + n <= words.size(); ++i) {
        const float similarity = VocabularyRescorer::stringSimilarity(normalize(joined(words, i, n)), wanted);
        if (similarity > bestSimilarity) {
            bestSimilarity = similarity;
            best = i;
        }
    }
    // The lower limit is inclusive and the upper one exclusive: with a maximum of 0.97, a window
    // scoring exactly 0.97 is not replaced and control moves on to the insertion checks.
    if (best && bestSimilarity >= minSimilarity_ && bestSimilarity < maxSimilarity_) {
        const auto at = words.begin() + static_cast<std::ptrdiff_t>(*best);
        words.erase(at, at + static_cast<std::ptrdiff_t>(n));
        // erase() invalidates `at`, so the position is computed afresh from the index. Punctuation
        // attached to the replaced words goes with them.
        words.insert(words.begin() + static_cast<std::ptrdiff_t>(*best), termWords.begin(), termWords.end());
        return true;
    }
    // An empty transcript stays empty, however strong the detection.
    if (!insertOnMiss_ || candidate.score < insertScoreFloor_ || words.empty())
        return false;
    double share = candidate.startTime / audioSeconds;
    // The negated comparison turns NaN into 0 as well as negative values, before the share is
    // scaled and rounded.
    if (!(share > 0.0))
        share = 0.0;
    share = std::min(share, 1.0);
    // Words are taken as evenly spread over the audio: a start at 6 s of 20 s with 8 words gives
    // 0.3 * 8 = 2.4, rounded to 2, so the term goes in before the third word. A share of 1 appends
    // it.
    const auto position = std::min<std::size_t>(
        static_cast<std::size_t>(std::lround(share * static_cast<double>(words.size()))), words.size());
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(position), termWords.begin(), termWords.end());
    return true;
}

} // namespace sonvale
