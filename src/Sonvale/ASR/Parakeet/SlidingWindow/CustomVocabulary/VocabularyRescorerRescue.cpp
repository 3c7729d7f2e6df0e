// The spotter-anchored rescue: where the keyword spotter hears a term, the transcript words at that
// time are compared with it, for small vocabularies.
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.hpp"

#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <cmath>

namespace sonvale {
namespace {

constexpr float kRescueMinSpotterScore = -10.0F;
// Used only when no word overlaps the detection: the nearest word's midpoint may then lie at most
// this far from the detection's midpoint.
constexpr double kFallbackRadiusSeconds = 0.5;
constexpr std::size_t kMaxCoveredWords = 4;

} // namespace

std::optional<std::pair<int, double>> VocabularyRescorer::nearestWord(const std::vector<WordTiming> &words,
                                                                      double center) {
    std::optional<std::pair<int, double>> nearest;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const double delta = std::abs((words[i].startTime + words[i].endTime) / 2.0 - center);
        if (!nearest || delta < nearest->second)
            nearest = std::pair<int, double>{static_cast<int>(i), delta};
    }
    return nearest;
}

// Finds the words that overlap a time span, where merely touching either end counts. If there are
// none it falls back to the nearest word within the radius.
std::vector<int> VocabularyRescorer::wordIndices(const std::vector<WordTiming> &words, double start, double end,
                                                 double fallbackRadius) {
    // The negated form turns away empty and reversed spans and also NaN times.
    if (words.empty() || !(start < end))
        return {};
    std::vector<int> collected;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].endTime < start)
            continue;
        // Stopping here relies on the words being sorted by start time.
        if (words[i].startTime > end)
            break;
        collected.push_back(static_cast<int>(i));
    }
    if (!collected.empty()) {
        // A word ending before the span can be skipped after an earlier one was taken, so only the
        // first unbroken run is kept; the callers treat the result as one phrase.
        std::vector<int> run{collected.front()};
        for (std::size_t i = 1; i < collected.size() && collected[i] == run.back() + 1; ++i)
            run.push_back(collected[i]);
        return run;
    }
    const auto nearest = nearestWord(words, (start + end) / 2.0);
    if (nearest && nearest->second <= fallbackRadius)
        return {nearest->first};
    return {};
}

// Starts from where the spotter heard a term, not from how the words look, so it can reach spans
// the search passes did not admit. A detection only proposes a span: the similarity floor and the
// CTC comparison still have to be passed.
void VocabularyRescorer::collectSpotterAnchoredCandidates(const std::vector<WordTiming> &wordTimings,
                                                          const CtcKeywordSpotter::LogProbs &logProbs,
                                                          double frameDuration, float cbw, double marginSeconds,
                                                          const std::set<std::string> &vocabularyNormalizedSet,
                                                          std::vector<PendingReplacement> &pendingReplacements,
                                                          CandidateEvidenceCollector *candidateEvidence) const {
    auto detections =
        spotter_.spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary_, kRescueMinSpotterScore).detections;
    if (detections.empty())
        return;
    // The strongest detections go first, and equal scores keep the spotter's order.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto &a, const auto &b) { return a.score > b.score; });
    const PassContext pass{wordTimings,         logProbs,         frameDuration, cbw, marginSeconds,
                           pendingReplacements, candidateEvidence};
    std::set<std::string> examined;
    for (const auto &detection : detections) {
        const CustomVocabularyTerm &term = detection.term;
        if (static_cast<long>(platform::text::characters(term.text()).size()) < vocabulary_.minTermLength)
            continue;
        const std::vector<int> covered =
            wordIndices(wordTimings, detection.startTime, detection.endTime, kFallbackRadiusSeconds);
        if (covered.empty() || covered.size() > kMaxCoveredWords)
            continue;
        // The covered indices are consecutive, so the first index and the count identify the span,
        // as in "kubernetes:3:2". Repeated detections of a term over the same words are examined
        // once, even if the first was rejected, since the later checks depend on the term and the
        // words alone.
        const std::string key =
            term.textLowercased() + ":" + std::to_string(covered.front()) + ":" + std::to_string(covered.size());
        if (!examined.insert(key).second)
            continue;

        std::string phrase;
        std::vector<std::string> normalizedWords;
        for (const int index : covered) {
            phrase += (phrase.empty() ? "" : " ") + wordTimings[static_cast<std::size_t>(index)].word;
            normalizedWords.push_back(normalizeForSimilarity(wordTimings[static_cast<std::size_t>(index)].word));
        }
        const std::string normalized = normalizeForSimilarity(phrase);
        const std::vector<NormalizedForm> forms = buildNormalizedForms(term);
        const bool ownForm = std::any_of(forms.begin(), forms.end(),
                                         [&](const NormalizedForm &form) { return form.normalized == normalized; });
        // Stricter than the rule in the search passes: a span that reads as one of the term's own
        // aliases is also left alone here.
        if (ownForm || normalized == normalizeForSimilarity(term.text()) || vocabularyNormalizedSet.count(normalized))
            continue;
        const auto &tokens = term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
        if (!tokens || tokens->empty())
            continue;
        const auto isStopword = [](const std::string &word) { return stopwords().count(word) > 0; };
        // The span is dropped only when each of its words is a stopword; one other word is enough
        // to keep it.
        if (std::all_of(normalizedWords.begin(), normalizedWords.end(), isStopword))
            continue;

        float similarity = 0.0F;
        std::optional<std::string> alias;
        for (const auto &form : forms)
            if (const float s = stringSimilarity(normalized, form.normalized); s > similarity) {
                similarity = s;
                alias = form.matchedAlias;
            }
        // A term's own minimum can only raise the rescue floor. In the search passes it replaces
        // the general value and may lower it.
        const float floor = std::max(covered.size() == 1 ? config_.spotterRescueMinSimilarity
                                                         : config_.spotterRescueMultiWordMinSimilarity,
                                     term.minSimilarity().value_or(0.0F));
        if (similarity < floor)
            continue;
        evaluateSpan(pass, CandidateOrigin::spotterRescue, covered, term, alias, *tokens, similarity);
    }
}

} // namespace sonvale
