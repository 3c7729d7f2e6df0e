// The rescoring passes: which transcript spans may stand for which terms (the admission rules), the
// term-centric and word-centric searches, and the two public entry points.
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.hpp"

#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>

namespace sonvale {

namespace {

namespace biasing = ContextBiasingConstants;
using Form = VocabularyRescorer::NormalizedForm;

// Counts characters instead of bytes, so length limits treat accented and non-Latin terms the same
// way as ASCII ones.
std::size_t passCharacterCount(const std::string &text) {
    return platform::text::characters(text).size();
}

// The CTC ids take precedence whenever they are present. If the chosen list is missing or empty
// the result is null, and both passes then skip the term.
const std::vector<int> *termTokens(const CustomVocabularyTerm &term) {
    const auto &tokens = term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
    return tokens && !tokens->empty() ? &*tokens : nullptr;
}

// `indexRun(3, 2)` gives 3 and 4. The count must not be negative, since it is converted to an
// unsigned size.
std::vector<int> indexRun(int first, int count) {
    std::vector<int> indices(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        indices[static_cast<std::size_t>(i)] = first + i;
    return indices;
}

// Joins the words as the transcript spells them, not their normalized form. The indices must be
// valid positions, as nothing is checked here.
std::string phraseOf(const std::vector<VocabularyRescorer::WordTiming> &words, const std::vector<int> &indices) {
    std::string phrase;
    for (const int index : indices)
        phrase += (phrase.empty() ? "" : " ") + words[static_cast<std::size_t>(index)].word;
    return phrase;
}

// The best similarity of `text` with any of `forms` (a later form wins only when strictly higher) and
// that form's alias.
std::pair<float, std::optional<std::string>> bestForm(const std::string &text, const std::vector<Form> &forms,
                                                      float start = -1.0F) {
    // A caller that passes its best similarity so far gets that same number back, with no alias,
    // unless some form beats it. It must therefore compare the two numbers before taking the
    // alias.
    float best = start;
    std::optional<std::string> alias;
    for (const auto &form : forms) {
        const float similarity = VocabularyRescorer::stringSimilarity(text, form.normalized);
        if (similarity > best) {
            best = similarity;
            alias = form.matchedAlias;
        }
    }
    return {best, alias};
}

// The level itself counts as reached. The term-centric pass uses this to recognize a neighbouring
// word that already matches the term by itself and so should not be glued to the word before it.
bool reachesAnyForm(const std::string &text, const std::vector<Form> &forms, float level) {
    return std::any_of(forms.begin(), forms.end(), [&](const Form &form) {
        return VocabularyRescorer::stringSimilarity(text, form.normalized) >= level;
    });
}

// R3 and R4: a span that already reads as this term, or as another term, is left alone.
bool readsAsATerm(const std::string &normalized, const std::string &normalizedTerm,
                  const std::set<std::string> &formTexts, const std::set<std::string> &vocabularySet) {
    if (normalized == normalizedTerm)
        return true;
    // A reading that is one of this term's own forms is let through even if the vocabulary set
    // contains it. That way a span that reads exactly as an alias can still be replaced by the
    // term's proper text.
    return vocabularySet.count(normalized) > 0 && formTexts.count(normalized) == 0;
}

// R5 then R8 for spans of two or more words.
float multiWordThreshold(float threshold, const std::vector<std::string> &normalizedWords) {
    // Both steps can only raise the threshold. A floor of 0.4 becomes 0.55, a floor of 0.7 stays,
    // and a single stopword anywhere in the span then lifts the result to at least the stopword
    // level.
    threshold = std::max(threshold, 0.55F);
    const auto &stopwords = VocabularyRescorer::multiWordStopwords();
    if (std::any_of(normalizedWords.begin(), normalizedWords.end(),
                    [&](const std::string &word) { return stopwords.count(word) > 0; }))
        threshold = std::max(threshold, biasing::stopwordSpanSimilarity);
    return threshold;
}

std::set<std::string> makeSet(std::initializer_list<const char *> words) {
    return std::set<std::string>(words.begin(), words.end());
}

} // namespace

// Words that may not be replaced on their own by either search pass. The set is built on the first
// call and shared afterwards.
const std::set<std::string> &VocabularyRescorer::stopwords() {
    static const std::set<std::string> words = makeSet(
        {"a",     "an",      "the",   "some",  "any",  "no",    "every", "each",  "all",   "and",    "or",      "but",
         "so",    "if",      "then",  "than",  "as",   "in",    "on",    "at",    "to",    "for",    "of",      "with",
         "by",    "from",    "up",    "down",  "out",  "about", "into",  "over",  "after", "before", "between", "under",
         "is",    "are",     "was",   "were",  "be",   "been",  "being", "am",    "have",  "has",    "had",     "do",
         "does",  "did",     "will",  "would", "can",  "could", "go",    "goes",  "went",  "come",   "comes",   "came",
         "get",   "got",     "take",  "took",  "make", "made",  "say",   "said",  "see",   "saw",    "know",    "knew",
         "think", "thought", "i",     "you",   "he",   "she",   "it",    "we",    "they",  "me",     "him",     "her",
         "us",    "them",    "my",    "your",  "his",  "its",   "our",   "their", "this",  "that",   "these",   "those",
         "who",   "what",    "which", "where", "when", "how",   "why",   "just",  "also",  "only",   "even",    "still",
         "now",   "here",    "there", "very",  "well", "back",  "way",   "own",   "new",   "old",    "good",    "great",
         "first", "last"});
    return words;
}

// A subset of the single-word list. Common verbs, adverbs and adjectives such as "go", "just" and
// "new" are left out, so a span like "new york" does not face the raised stopword threshold.
const std::set<std::string> &VocabularyRescorer::multiWordStopwords() {
    static const std::set<std::string> words = makeSet(
        {"a",    "an",   "the",   "some",  "any", "no",    "every", "each",  "all",   "and",    "or",      "but",
         "so",   "if",   "then",  "than",  "as",  "in",    "on",    "at",    "to",    "for",    "of",      "with",
         "by",   "from", "up",    "down",  "out", "about", "into",  "over",  "after", "before", "between", "under",
         "is",   "are",  "was",   "were",  "be",  "been",  "being", "am",    "have",  "has",    "had",     "do",
         "does", "did",  "will",  "would", "can", "could", "i",     "you",   "he",    "she",    "it",      "we",
         "they", "me",   "him",   "her",   "us",  "them",  "my",    "your",  "his",   "its",    "our",     "their",
         "this", "that", "these", "those", "who", "what",  "which", "where", "when",  "how",    "why"});
    return words;
}

// Joins the token ranges of neighbouring words into one, and gives none unless the words are
// consecutive and their ranges meet exactly. Ranges 5 to 7 and 7 to 9 give 5 to 9, while 5 to 7
// and 8 to 9 give none.
std::optional<VocabularyRescorer::Range> VocabularyRescorer::tokenRange(const std::vector<int> &indices,
                                                                        const std::vector<WordTiming> &words) {
    if (indices.empty())
        return std::nullopt;
    // All indices are checked before the first one is used to read a word.
    for (const int index : indices)
        if (index < 0 || index >= static_cast<int>(words.size()))
            return std::nullopt;
    const auto &first = words[static_cast<std::size_t>(indices.front())].tokenRange;
    if (!first)
        return std::nullopt;
    Range range = *first;
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const auto &next = words[static_cast<std::size_t>(indices[i])].tokenRange;
        // Index order alone is not enough: two consecutive words may have tokens between them that
        // belong to neither, and a joined range would wrongly cover those.
        if (indices[i] != indices[i - 1] + 1 || !next || next->lower != range.upper)
            return std::nullopt;
        range.upper = next->upper;
    }
    return range;
}

// Returns the similarity a single word must reach. The demand rises only when the word is short
// both in itself and relative to the term, because a few shared letters say little there. A
// 3-character word against a 12-character term has a ratio of 0.25.
float VocabularyRescorer::checkLengthRatioRules(const std::string &normalizedWord, const std::string &vocabTerm, float,
                                                float minSimilarity) const {
    const auto wordLength = passCharacterCount(normalizedWord);
    const auto termLength = passCharacterCount(vocabTerm);
    // Avoids dividing by zero when the term normalizes to nothing.
    if (termLength == 0)
        return minSimilarity;
    const float ratio = static_cast<float>(wordLength) / static_cast<float>(termLength);
    if (ratio < biasing::lengthRatioThreshold &&
        wordLength <= static_cast<std::size_t>(biasing::shortWordMaxLength))
        return std::max(minSimilarity, biasing::shortWordSimilarity);
    return minSimilarity;
}

// The common last step of both passes and the spotter rescue: it builds the candidate, has it
// scored and queues it if it wins. The indices must not be empty, since the first and last give
// the time span. Nothing in the transcript changes here.
void VocabularyRescorer::evaluateSpan(const PassContext &pass, CandidateOrigin origin, const std::vector<int> &indices,
                                      const CustomVocabularyTerm &term, const std::optional<std::string> &matchedAlias,
                                      const std::vector<int> &tokens, float similarity) const {
    const CTCMatchCandidate candidate{origin,
                                      phraseOf(pass.words, indices),
                                      term.text(),
                                      matchedAlias,
                                      tokens,
                                      similarity,
                                      static_cast<int>(indices.size()),
                                      indices,
                                      tokenRange(indices, pass.words),
                                      pass.words[static_cast<std::size_t>(indices.front())].startTime,
                                      pass.words[static_cast<std::size_t>(indices.back())].endTime};
    const CTCMatchResult result =
        evaluateCTCMatch(candidate, pass.logProbs, pass.frameDuration, pass.cbw, pass.marginSeconds);
    // Evidence is recorded for losing candidates too, so this comes before the `shouldReplace`
    // check. The returned id travels with the pending replacement and ties it to its evidence.
    const auto id = recordCandidateEvidence(candidate, result, pass.evidence);
    if (debugMode_)
        logger_.debug("Candidate '" + candidate.originalPhrase + "' -> '" + term.text() + "': " + result.reason);
    if (result.shouldReplace)
        pass.pending.push_back({id, candidate, result, similarity});
}

// Takes each term in turn and looks for transcript spans that resemble it. Multi-word forms are
// compared with spans of similar word count, single-word forms with one to three words glued
// together. Similarity only admits a span; the CTC comparison in `evaluateSpan` decides whether it
// is queued.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string &transcript, const std::vector<WordTiming> &wordTimings,
    const CtcKeywordSpotter::LogProbs &logProbs, double frameDuration, float cbw, double marginSeconds,
    float minSimilarity, CandidateEvidenceCollector *candidateEvidence) const {
    // With no words or no log-probabilities there is nothing to judge, so the transcript is
    // returned as it came and marked unmodified. Past this point the output is built from the word
    // timings instead.
    if (wordTimings.empty() || logProbs.empty())
        return {transcript, {}, false, {}};
    std::vector<PendingReplacement> pending;
    // The context refers to `pending` instead of copying it, so wins queued by `evaluateSpan` land
    // in this vector.
    const PassContext pass{wordTimings, logProbs, frameDuration, cbw, marginSeconds, pending, candidateEvidence};
    const std::set<std::string> vocabularySet = buildVocabularyNormalizedSet();
    const int wordCount = static_cast<int>(wordTimings.size());
    // Kept parallel to `wordTimings`: a word that normalizes to nothing still takes a slot as an
    // empty string, so one index serves both lists.
    std::vector<std::string> normalizedWords;
    for (const auto &word : wordTimings)
        normalizedWords.push_back(normalizeForSimilarity(word.word));

    for (const auto &term : vocabulary_.terms) {
        if (static_cast<long>(passCharacterCount(term.text())) < vocabulary_.minTermLength)
            continue;
        const std::vector<int> *tokens = termTokens(term);
        if (tokens == nullptr)
            continue;
        const std::vector<NormalizedForm> forms = buildNormalizedForms(term);
        if (forms.empty())
            continue;
        const std::string normalizedTerm = normalizeForSimilarity(term.text());
        std::set<std::string> formTexts;
        std::vector<NormalizedForm> multi, single;
        for (const auto &form : forms) {
            // The set holds the forms of both groups, because `readsAsATerm` must recognize any of
            // this term's forms whichever search is running.
            formTexts.insert(form.normalized);
            (form.wordCount >= 2 ? multi : single).push_back(form);
        }
        // A term's own minimum replaces the general one, even when it is lower.
        const float floor = term.minSimilarity().value_or(minSimilarity);

        if (!multi.empty()) {
            const auto [fewest, most] = std::minmax_element(
                multi.begin(), multi.end(), [](const auto &a, const auto &b) { return a.wordCount < b.wordCount; });
            // Spans end at four words, so a term whose shortest multi-word form has five or more
            // is left out here, its single-word forms included.
            if (fewest->wordCount >= 5)
                continue;
            // Spans may be one word longer than the longest form, to catch a word the recognizer
            // split. Forms of two and three words in a ten-word transcript give lengths 2 to 4; in
            // a two-word transcript only length 2 remains.
            const int shortest = std::max(2, fewest->wordCount);
            const int longest = std::min({4, most->wordCount + 1, wordCount});
            for (int length = shortest; length <= longest; ++length)
                for (int start = 0; start + length <= wordCount; ++start) {
                    const std::vector<int> indices = indexRun(start, length);
                    // The joined phrase is normalized as a whole, so it is compared in the same
                    // shape as the forms.
                    const std::string normalized = normalizeForSimilarity(phraseOf(wordTimings, indices));
                    if (normalized.empty())
                        continue;
                    const auto [similarity, alias] = bestForm(normalized, multi);
                    if (readsAsATerm(normalized, normalizedTerm, formTexts, vocabularySet))
                        continue;
                    // A floor of 0.4 still demands 0.55 here. Stopwords do not raise the bar in
                    // this search, unlike for the glued spans below.
                    if (similarity >= std::max(floor, 0.55F))
                        evaluateSpan(pass, CandidateOrigin::termCentricMultiWord, indices, term, alias, *tokens,
                                     similarity);
                }
        }

        if (single.empty())
            continue;
        // Measured on the term's own text, not on the form being compared, so a long alias does
        // not open a short term to gluing.
        const std::size_t termLength = passCharacterCount(term.text());
        for (int k = 0; k < wordCount; ++k) {
            const std::string &word = normalizedWords[static_cast<std::size_t>(k)];
            if (word.empty() || readsAsATerm(word, normalizedTerm, formTexts, vocabularySet))
                continue;
            // The word alone sets the mark that the glued versions below have to beat.
            auto [similarity, alias] = bestForm(word, single);
            int span = 1;
            if (k + 1 < wordCount) {
                const std::string &next = normalizedWords[static_cast<std::size_t>(k + 1)];
                const std::string *afterNext =
                    k + 2 < wordCount ? &normalizedWords[static_cast<std::size_t>(k + 2)] : nullptr;
                // Gluing the next word on without a space finds a term the recognizer broke in
                // two, such as "cuber" and "netes". It is not tried for terms under four
                // characters, nor when the next word reaches 0.9 by itself, since that word is
                // then the better candidate alone.
                if (!next.empty() && termLength >= 4 && !reachesAnyForm(next, single, 0.9F)) {
                    const auto [glued, gluedAlias] = bestForm(word + next, single, similarity);
                    // Equal similarity keeps the shorter span, so no extra word is swallowed
                    // without a gain.
                    if (glued > similarity) {
                        similarity = glued;
                        alias = gluedAlias;
                        span = 2;
                    }
                }
                // Three words need a term of at least eight characters, and neither neighbour may
                // match well alone. The result must beat the best of the one-word and two-word
                // attempts, whichever is held in `similarity` by now.
                if (afterNext != nullptr && !afterNext->empty() && termLength >= 8 &&
                    !reachesAnyForm(next, single, 0.9F) && !reachesAnyForm(*afterNext, single, 0.9F)) {
                    const auto [glued, gluedAlias] = bestForm(word + next + *afterNext, single, similarity);
                    if (glued > similarity) {
                        similarity = glued;
                        alias = gluedAlias;
                        span = 3;
                    }
                }
            }
            float threshold;
            if (span > 1) {
                // The words are checked one by one, not in glued form, because a stopword could
                // not be recognized inside the joined text.
                threshold = multiWordThreshold(
                    floor, std::vector<std::string>(normalizedWords.begin() + k, normalizedWords.begin() + k + span));
            } else {
                threshold = checkLengthRatioRules(word, normalizedTerm, similarity, floor);
                // A lone stopword is dropped however similar it is, whereas a stopword within a
                // glued span only raises the threshold.
                if (stopwords().count(word))
                    continue;
            }
            if (similarity >= threshold)
                evaluateSpan(pass, CandidateOrigin::termCentricSingleWord, indexRun(k, span), term, alias, *tokens,
                             similarity);
        }
    }

    // The rescue runs last and adds to the same pending list. It is limited to vocabularies of at
    // most ten terms.
    if (config_.spotterRescueEnabled && vocabulary_.terms.size() <= 10)
        collectSpotterAnchoredCandidates(wordTimings, logProbs, frameDuration, cbw, marginSeconds, vocabularySet,
                                         pending, candidateEvidence);
    // The list may hold several candidates for the same words. They are settled together at the
    // end, so every comparison above was made against the unchanged transcript.
    return finalizeFromTimings(wordTimings, pending, candidateEvidence);
}

// Works from the words instead of the terms: each word, with up to three followers, is looked up
// to find terms it may stand for. The admission rules for glued spans, short words and stopwords
// are shared with the term-centric pass, but the spotter rescue is not run here.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string &transcript, const std::vector<WordTiming> &wordTimings,
    const CtcKeywordSpotter::LogProbs &logProbs, double frameDuration, float cbw, double marginSeconds,
    float minSimilarity, CandidateEvidenceCollector *candidateEvidence) const {
    if (wordTimings.empty() || logProbs.empty())
        return {transcript, {}, false, {}};
    std::vector<PendingReplacement> pending;
    const PassContext pass{wordTimings, logProbs, frameDuration, cbw, marginSeconds, pending, candidateEvidence};
    const std::set<std::string> vocabularySet = buildVocabularyNormalizedSet();
    // The lookup uses the lowest minimum of all, so that no term with a lenient setting is lost
    // early. With a general 0.6 and terms set to 0.5 and 0.8, it searches from 0.5, and the real
    // minimum of each term is applied again further down.
    float searchFloor = minSimilarity;
    for (const auto &term : vocabulary_.terms)
        if (term.minSimilarity())
            searchFloor = std::min(searchFloor, *term.minSimilarity());
    std::vector<std::string> normalizedWords;
    for (const auto &word : wordTimings)
        normalizedWords.push_back(normalizeForSimilarity(word.word));
    const int wordCount = static_cast<int>(wordTimings.size());

    for (int w = 0; w < wordCount; ++w) {
        const std::string &word = normalizedWords[static_cast<std::size_t>(w)];
        if (word.empty())
            continue;
        std::vector<std::string> adjacent;
        // Collection stops at the first word that normalizes to nothing, so the followers stay an
        // unbroken run and a span length counts real neighbouring positions.
        for (int next = w + 1; next < wordCount && next <= w + 3; ++next) {
            if (normalizedWords[static_cast<std::size_t>(next)].empty())
                break;
            adjacent.push_back(normalizedWords[static_cast<std::size_t>(next)]);
        }
        for (const auto &match : findCandidateTermsForWord(word, adjacent, minSimilarity, searchFloor)) {
            const auto &term = match.term;
            if (static_cast<long>(passCharacterCount(term.text())) < vocabulary_.minTermLength)
                continue;
            const std::vector<int> *tokens = termTokens(term);
            // The span length must be at least one and end within the transcript, or the iterators
            // below would run past the word list.
            if (tokens == nullptr || match.spanLength < 1 || w + match.spanLength > wordCount)
                continue;
            const std::vector<int> indices = indexRun(w, match.spanLength);
            const std::vector<std::string> spanWords(normalizedWords.begin() + w,
                                                     normalizedWords.begin() + w + match.spanLength);
            // Joined with spaces from words already normalized, so the span can be compared with
            // the vocabulary's multi-word readings.
            std::string normalized;
            for (const auto &part : spanWords)
                normalized += (normalized.empty() ? "" : " ") + part;
            std::set<std::string> formTexts;
            for (const auto &form : buildNormalizedForms(term))
                formTexts.insert(form.normalized);
            if (readsAsATerm(normalized, normalizeForSimilarity(term.text()), formTexts, vocabularySet))
                continue;
            // The term's own minimum takes over from the wider search floor used for the lookup.
            const float floor = term.minSimilarity().value_or(minSimilarity);
            float threshold;
            if (match.spanLength > 1) {
                threshold = multiWordThreshold(floor, spanWords);
            } else {
                threshold = checkLengthRatioRules(word, normalizeForSimilarity(term.text()), match.similarity, floor);
                // The same rule as in the term-centric pass: a stopword by itself is not replaced.
                if (stopwords().count(word))
                    continue;
            }
            // Similarity comes from the lookup and is not computed again. No alias is passed on,
            // so candidates from this pass do not tell which form matched.
            if (match.similarity >= threshold)
                evaluateSpan(pass, CandidateOrigin::wordCentric, indices, term, std::nullopt, *tokens,
                             match.similarity);
        }
    }
    return finalizeFromTimings(wordTimings, pending, candidateEvidence);
}

// The flag selects which search runs. Both take the same inputs and end in `finalizeFromTimings`,
// so callers need not know which one was used.
VocabularyRescorer::RescoreOutput
VocabularyRescorer::rescoreWithSelectedPass(const std::string &transcript, const std::vector<WordTiming> &wordTimings,
                                            const CtcKeywordSpotter::LogProbs &logProbs, double frameDuration,
                                            float cbw, double marginSeconds, float minSimilarity,
                                            CandidateEvidenceCollector *candidateEvidence) const {
    if (useBKTree_)
        return rescoreWithConstrainedCTCWordCentric(transcript, wordTimings, logProbs, frameDuration, cbw,
                                                    marginSeconds, minSimilarity, candidateEvidence);
    return rescoreWithConstrainedCTCTermCentric(transcript, wordTimings, logProbs, frameDuration, cbw, marginSeconds,
                                                minSimilarity, candidateEvidence);
}

// Groups the token timings into words and returns the rescored transcript. The null collector
// means that no candidate evidence is asked for.
VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string &transcript,
                                                                      const std::vector<TokenTiming> &tokenTimings,
                                                                      const CtcKeywordSpotter::LogProbs &logProbs,
                                                                      double frameDuration, float cbw,
                                                                      double marginSeconds, float minSimilarity) const {
    return rescoreWithSelectedPass(transcript, buildWordTimings(tokenTimings), logProbs, frameDuration, cbw,
                                   marginSeconds, minSimilarity, nullptr);
}

// Runs the same pass as `ctcTokenRescore` but returns the candidates it judged, including those
// that lost, instead of a new transcript. If the tokens yield no words, the pass ends at once and
// the candidate list is empty.
VocabularyRescorer::CandidateEvidenceOutput
VocabularyRescorer::ctcTokenEvaluateCandidates(const std::string &transcript,
                                               const std::vector<TokenTiming> &tokenTimings,
                                               const CtcKeywordSpotter::LogProbs &logProbs, double frameDuration,
                                               float cbw, double marginSeconds, float minSimilarity) const {
    const std::vector<WordTiming> words = buildWordTimings(tokenTimings);
    std::vector<std::string> texts;
    for (const auto &word : words)
        texts.push_back(word.word);
    // The texts keep the order and count of `words`, so a candidate's word indices are valid in
    // both.
    CandidateEvidenceCollector collector{transcript, texts, alignBaseWordsToUTF8Ranges(transcript, texts), {}};
    // The rescored transcript is dropped on purpose; the wanted result is what the pass leaves in
    // the collector.
    rescoreWithSelectedPass(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity, &collector);
    return {transcript, texts, std::move(collector.candidates)};
}

// Last step of both passes. It starts from the untouched words with no index marked as replaced
// and hands the whole pending list to `finalizeReplacements`.
VocabularyRescorer::RescoreOutput
VocabularyRescorer::finalizeFromTimings(const std::vector<WordTiming> &wordTimings,
                                        const std::vector<PendingReplacement> &pending,
                                        CandidateEvidenceCollector *candidateEvidence) const {
    // One entry per timed word in the same order, so the indices stored in the candidates point at
    // the right entries.
    std::vector<ModifiedWord> modified;
    for (const auto &word : wordTimings)
        modified.push_back({word.word, word.startTime, word.endTime});
    std::set<int> replacedIndices;
    std::vector<RescoringResult> replacements;
    return finalizeReplacements(pending, modified, replacedIndices, replacements, candidateEvidence);
}

} // namespace sonvale
