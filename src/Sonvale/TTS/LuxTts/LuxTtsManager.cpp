/*
 * Turns text, phonemes or token ids plus a prompt recording into speech. The three public
 * synthesis calls check their input, reduce it to token ids and meet in synthesizeSpans, which
 * loads the prompt, decides between one pass and several spans, and draws, scores and joins the
 * audio. Spans must run in order, because each one's audio and tokens become the prompt of the
 * next. initialize() has to succeed first; each request then works on copies taken by ready(), so
 * the mutex is not held while the models run.
 */
#include "Sonvale/TTS/LuxTts/LuxTtsManager.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsContinuation.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsError.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsMelExtractor.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsSynthesizer.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "Sonvale/TTS/Shared/BlankText.hpp"
#include "Sonvale/TTS/Shared/FiniteAudio.hpp"
#include "Sonvale/TTS/Shared/InvalidUtf8.hpp"
#include "Sonvale/TTS/TtsConstants.hpp"
#include "platform/core/NumberFormat.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

namespace sonvale {

namespace fs = std::filesystem;
using namespace LuxTtsConstants;
namespace continuation = LuxTtsContinuation;

// What a request needs from an initialized manager, taken under the lock and used without it.
struct LuxTtsManager::Ready {
    // Shared ownership keeps the store object alive for a running request after cleanup() has
    // dropped the manager's own reference.
    std::shared_ptr<LuxTtsModelStore> store;
    SpanSynthesizer synthesizer;
};

namespace {

// This is 2^63, which a double holds exactly. The largest 64-bit integer would round up to the
// same value, so the range test against this bound has to be >=, not >.
constexpr double int64Bound = 9223372036854775808.0;
// At 30 ms and 48 kHz this comes to about 1440 samples.
constexpr int crossfadeSamples = static_cast<int>(continuationCrossfadeSeconds * outputSampleRate);

// One span's chosen draw.
struct SpanPass {
    LuxTtsSynthesisResult result;
    continuation::SpeechRuns speech;
    // Counts the draws made after the first, including those that were thrown away.
    int redraws = 0;
    // Pauses beyond the expected number that are still in the kept draw.
    int residualPauses = 0;
};

// Every pause mark is also a boundary, but a space is only a boundary: a text may be cut there,
// yet no silence is expected.
struct TokenSets {
    continuation::TokenSet pauses;
    continuation::TokenSet boundaries;
};

// Looks the marks up in the loaded token table, so the ids follow the model's vocabulary. A mark
// the table lacks is skipped, and both sets may end up smaller or empty.
TokenSets tokenSets(const LuxTtsTokenizer &tokenizer) {
    TokenSets sets;
    const auto &table = tokenizer.tokenToId();
    for (const char *mark : {",", ".", ";", ":", "!", "?", "-"})
        if (const auto it = table.find(mark); it != table.end())
            sets.pauses.insert(it->second);
    // The copy has to be made before the space is added, or spaces would count as pauses the text
    // asks for.
    sets.boundaries = sets.pauses;
    if (const auto it = table.find(" "); it != table.end())
        sets.boundaries.insert(it->second);
    return sets;
}

// The speed divides the duration estimate: zero, a negative, NaN or an infinity leaves none, and past the
// engines' fastest speed the estimate falls to a frame or two and the text is refused as too short.
void checkLuxSpeed(float speed) {
    if (!(std::isfinite(speed) && speed > 0 && speed <= TtsConstants::maxSpeed))
        throw LuxTtsError::inferenceFailed("settings", "speed must be a finite number above 0 and no higher than " +
                                                           platform::formatNumber(TtsConstants::maxSpeed) + ", got " +
                                                           platform::formatNumber(speed));
}

// The phonemizer and the tokenizer would drop bad bytes, and the models speak what is left of the text
// or of the prompt's transcript.
void requireUtf8(const std::string &text, const std::string &name) {
    if (const auto location = invalidUtf8Location(text))
        throw LuxTtsError::tokenizerFailed(name + " is not valid UTF-8: " + *location);
}

// Blank text gives the blank's token alone, which the models would draw out into seconds of audio.
void requireSpokenText(const std::string &text, const std::string &prompt) {
    // Only the text is tested for blankness. A prompt that yields no tokens passes here and is
    // dealt with by fitsOnePass and synthesizeSpans.
    requireUtf8(text, "text");
    requireUtf8(prompt, "prompt text");
    if (isBlankText(text))
        throw LuxTtsError::tokenizerFailed("text produced no tokens");
}

// `allowance` positions spread evenly over a text of `textTokens` tokens. Each extra pause needs a token
// to follow, so more than one per token is a mistake, and a huge one would fill memory with positions.
std::vector<double> evenPausePositions(int allowance, std::size_t textTokens) {
    // The sign is tested first because a negative allowance cast to size_t would wrap to a huge
    // number and be refused, while zero or less is meant to give no positions.
    if (allowance > 0 && static_cast<std::size_t>(allowance) > textTokens)
        throw LuxTtsError::inferenceFailed("settings", "extraPauseAllowance must be at most " +
                                                           std::to_string(textTokens) + " (one per text token), got " +
                                                           std::to_string(allowance));
    std::vector<double> positions;
    // Positions are fractions of the text, each in the middle of its equal share: an allowance of
    // 2 gives 0.25 and 0.75.
    for (int i = 0; i < allowance; ++i)
        positions.push_back((i + 0.5) / allowance);
    return positions;
}

// True when the text fits one pass of the models; degenerate inputs go to the synthesizer, which says
// what is wrong. An estimate that is not finite or leaves the 64-bit range does not fit.
bool fitsOnePass(std::int64_t promptSamples, std::int64_t promptFrames, std::int64_t promptTokens,
                 std::int64_t textTokens, float speed) {
    // These limits come before the test for degenerate input, so a text that is too long goes to
    // the span path even when its prompt is empty.
    if (textTokens > continuationSpanTokens || textTokens + promptTokens + 1 > maxTokens)
        return false;
    // A clip shorter than half a hop has no mel frame at all. Returning here also keeps zero
    // prompt tokens and a zero speed out of the divisions below.
    if (promptSamples < hopLength / 2 || promptTokens == 0 || !(speed > 0))
        return true;
    // The prompt's frames per token set the pace of the new text. With 300 prompt frames over 50
    // tokens, 40 text tokens at speed 1.5 need 300 / 50 × 40 / 1.5 = 160 frames.
    const double generated = std::ceil(static_cast<double>(promptFrames) / static_cast<double>(promptTokens) *
                                       static_cast<double>(textTokens) / static_cast<double>(speed));
    // This must precede the cast, since converting a double outside the 64-bit range to an integer
    // is undefined behaviour.
    if (!std::isfinite(generated) || generated >= int64Bound)
        return false;
    const auto frames = static_cast<std::int64_t>(generated);
    // Two separate limits apply: prompt and new frames together must fit maxFrames, and the new
    // frames alone must fit the last vocoder bucket.
    return promptFrames + frames <= maxFrames && frames <= vocoderBuckets.back();
}

// A draw with fewer pauses than expected counts as zero excess, so missing pauses never cause a
// re-draw.
int excessPauses(const SpanPass &pass, int expected) {
    return std::max(0, continuation::innerPauseCount(pass.speech, pass.result.sampleRate) - expected);
}

// Appends the pass without its outer silences, keeping 30 ms of margin: the leading one of every span
// but the first, the trailing one where the text does not end in a pause anyway.
void appendTrimmed(const SpanPass &pass, bool first, bool endsWithPause, std::vector<float> &output) {
    const auto &samples = pass.result.samples;
    const auto count = static_cast<std::int64_t>(samples.size());
    std::int64_t start = 0;
    std::int64_t end = count;
    // A pass in which no speech was found has no edges to trim to and is appended whole.
    if (!pass.speech.runs.empty()) {
        // Speech runs are counted in windows, so they are multiplied by the window size to get
        // samples. With windows of 480 samples at 48 kHz, speech starting at window 20 begins at
        // sample 9600, and the cut falls about 1440 samples earlier, near 8160.
        const auto margin = static_cast<std::int64_t>(continuationCrossfadeSeconds * pass.result.sampleRate);
        const std::int64_t window = pass.speech.windowSize;
        if (!first)
            start = std::max<std::int64_t>(0, pass.speech.runs.front().first * window - margin);
        if (!endsWithPause)
            end = std::min(count, pass.speech.runs.back().second * window + margin);
        // Keeps the length given to subspan from going negative, which would wrap to a huge
        // size_t.
        end = std::max(end, start);
    }
    continuation::appendWithCrossfade(
        std::span<const float>(samples).subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)),
        output, crossfadeSamples);
}

} // namespace

LuxTtsManager::LuxTtsManager(std::optional<fs::path> directory, std::string variant,
                             std::optional<platform::ml::MLComputeUnits> computeUnitsOverride, Seams seams)
    : directory_(std::move(directory)), variant_(std::move(variant)), computeUnitsOverride_(computeUnitsOverride),
      seams_(std::move(seams)), logger_(std::make_unique<AppLogger>("LuxTtsManager")) {}

LuxTtsManager::~LuxTtsManager() = default;

std::unique_ptr<LuxTtsManager>
LuxTtsManager::downloadAndCreate(std::optional<fs::path> cacheDirectory, std::string variant,
                                 std::optional<platform::ml::MLComputeUnits> computeUnitsOverride, Seams seams) {
    // No progress handler and only a default cancellation token are passed on, so the caller can
    // neither follow nor cancel this download. If initialize() throws, the new manager is
    // destroyed and the exception reaches the caller.
    auto manager = std::make_unique<LuxTtsManager>(std::move(cacheDirectory), std::move(variant), computeUnitsOverride,
                                                   std::move(seams));
    manager->initialize({});
    return manager;
}

// The answer is a snapshot: a cleanup() on another thread can make it outdated at once, so
// requests rely on ready() instead.
bool LuxTtsManager::isAvailable() const {
    const std::lock_guard lock(mutex_);
    return static_cast<bool>(synthesizer_);
}

void LuxTtsManager::initialize(const DownloadProgressHandler &progressHandler,
                               const platform::CancellationToken &cancellation) {
    // The lock is held through the whole download and load. A second caller waits and then returns
    // early instead of loading twice, but isAvailable(), englishG2p(), cleanup() and new requests
    // wait as well.
    const std::lock_guard lock(mutex_);
    if (synthesizer_)
        return;
    auto store = std::make_shared<LuxTtsModelStore>(directory_, variant_, computeUnitsOverride_, seams_.loader);
    store->loadIfNeeded(progressHandler, cancellation);
    SpanSynthesizer synthesizer = seams_.spanSynthesizer;
    // The synthesizer lives inside the function object, so each copy handed out by ready() copies
    // it too. The lambda is not mutable, so it can only call const members of LuxTtsSynthesizer.
    if (!synthesizer)
        synthesizer = [synth = LuxTtsSynthesizer(store)](
                          std::span<const std::int64_t> promptIds, std::span<const std::int64_t> textIds,
                          std::span<const float> prompt, float speed,
                          std::uint64_t seed) { return synth.synthesize(promptIds, textIds, prompt, speed, seed); };
    // Both fields are set only after loading has succeeded, so an exception above leaves them
    // empty and initialize() can be tried again.
    store_ = std::move(store);
    synthesizer_ = std::move(synthesizer);
    logger_->info("LuxTTS ready (variant: " + variant_ + ")");
}

void LuxTtsManager::cleanup() {
    std::shared_ptr<LuxTtsModelStore> store;
    {
        // The store is taken out under the lock but unloaded after it is released, so other
        // callers need not wait for the unloading.
        const std::lock_guard lock(mutex_);
        store = std::move(store_);
        store_.reset();
        // With this empty, isAvailable() turns false and initialize() loads again instead of
        // returning early.
        synthesizer_ = nullptr;
    }
    if (store)
        store->unload();
}

// Needs no loaded models, so it also works before initialize(). The object is const and shared:
// concurrent requests use the same one, and the lock keeps two first callers from building it
// twice.
std::shared_ptr<const LuxTtsG2p> LuxTtsManager::englishG2p() {
    const std::lock_guard lock(mutex_);
    if (!g2p_)
        g2p_ = std::make_shared<const LuxTtsG2p>();
    return g2p_;
}

// Copies both members under one lock, so a request cannot see the store of one initialization with
// the synthesizer of another.
LuxTtsManager::Ready LuxTtsManager::ready() const {
    const std::lock_guard lock(mutex_);
    if (!store_ || !synthesizer_)
        throw LuxTtsError::notInitialized();
    return Ready{store_, synthesizer_};
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(const std::string &text, const fs::path &promptAudio,
                                                const std::string &promptText, float speed, std::uint64_t seed,
                                                int maxRedraws, const platform::CancellationToken &cancellation) {
    // Text and speed are checked before ready(), so a bad argument is reported as such even when
    // the manager is not initialized.
    requireSpokenText(text, promptText);
    checkLuxSpeed(speed);
    const Ready state = ready();
    const auto g2p = englishG2p();
    const auto tokenizer = state.store->tokenizer();
    const auto textIds = tokenizer->tokenIds(g2p->phonemize(text));
    const auto promptIds = tokenizer->tokenIds(g2p->phonemize(promptText));
    // The extra pause positions come from the written text, not from its phonemes. synthesizeSpans
    // calls ready() again, so a cleanup() in between ends the request with notInitialized.
    return synthesizeSpans(textIds, promptAudio, promptIds, speed, seed, maxRedraws,
                           continuation::textPausePositions(text), cancellation);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizePhonemes(const std::string &phonemes, const fs::path &promptAudio,
                                                        const std::string &promptPhonemes, float speed,
                                                        std::uint64_t seed, int maxRedraws, int extraPauseAllowance,
                                                        const platform::CancellationToken &cancellation) {
    requireSpokenText(phonemes, promptPhonemes);
    checkLuxSpeed(speed);
    const auto tokenizer = ready().store->tokenizer();
    const auto textIds = tokenizer->tokenIds(phonemes);
    return synthesizeSpans(textIds, promptAudio, tokenizer->tokenIds(promptPhonemes), speed, seed, maxRedraws,
                           evenPausePositions(extraPauseAllowance, textIds.size()), cancellation);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeTokens(std::span<const std::int64_t> tokenIds,
                                                      const fs::path &promptAudio,
                                                      std::span<const std::int64_t> promptTokenIds, float speed,
                                                      std::uint64_t seed, int maxRedraws, int extraPauseAllowance,
                                                      const platform::CancellationToken &cancellation) {
    // Ids carry no text to test for blankness or encoding. The allowance is checked while the
    // arguments are built, before synthesizeSpans checks the speed, so it is the error reported
    // when both are wrong.
    return synthesizeSpans(tokenIds, promptAudio, promptTokenIds, speed, seed, maxRedraws,
                           evenPausePositions(extraPauseAllowance, tokenIds.size()), cancellation);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeSpans(std::span<const std::int64_t> tokenIds,
                                                     const fs::path &promptAudio,
                                                     std::span<const std::int64_t> promptTokenIds, float speed,
                                                     std::uint64_t seed, int maxRedraws,
                                                     const std::vector<double> &extraPausePositions,
                                                     const platform::CancellationToken &cancellation) {
    // Repeated here because synthesizeTokens comes in without a speed check of its own.
    checkLuxSpeed(speed);
    // One snapshot serves the whole request, so all its spans use the same synthesizer even if the
    // manager is cleaned up meanwhile.
    const Ready state = ready();
    const AudioConverter converter(static_cast<double>(melSampleRate), false);
    std::vector<float> prompt;
    try {
        prompt = converter.resampleAudioFile(promptAudio);
    } catch (const std::exception &error) {
        throw LuxTtsError::invalidPromptAudio("cannot load " + promptAudio.string() + ": " + error.what());
    }
    // A NaN or infinite sample would spread to every mel value of each frame that contains it, so
    // the clip is refused before any model sees it.
    if (const auto fault = FiniteAudio::describeNonFinite(prompt))
        throw LuxTtsError::invalidPromptAudio(promptAudio.string() + " is not finite audio: " + *fault);
    const auto promptSamples = static_cast<std::int64_t>(prompt.size());
    if (promptSamples > maxPromptSamples)
        logger_->warning("LuxTTS prompt is " +
                         platform::formatFixed(static_cast<double>(promptSamples) / melSampleRate, 1) +
                         " s; only the first " + platform::formatNumber(maxPromptSeconds) +
                         " s condition the model while the whole transcript sets the duration ratio — trim the "
                         "clip and transcript to match");

    // The cap applies only to the frame count below; the samples themselves are passed to the
    // synthesizer uncut.
    const auto sets = tokenSets(*state.store->tokenizer());
    const std::int64_t promptFrames =
        LuxTtsMelExtractor::frameCount(std::min<std::int64_t>(promptSamples, maxPromptSamples));
    const auto textTokens = static_cast<std::int64_t>(tokenIds.size());
    const auto promptTokens = static_cast<std::int64_t>(promptTokenIds.size());

    std::vector<std::vector<std::int64_t>> spans;
    // An empty token list that fits still makes one empty span, so the synthesizer gets to judge
    // it.
    if (fitsOnePass(promptSamples, promptFrames, promptTokens, textTokens, speed)) {
        spans.emplace_back(tokenIds.begin(), tokenIds.end());
    } else {
        const int maxSpan = continuation::maxSpanTokens(promptFrames, promptTokens, speed);
        // Zero prompt tokens are counted as one to avoid dividing by zero; the resulting high
        // ratio is then judged like any other.
        const double framesPerToken =
            static_cast<double>(promptFrames) / static_cast<double>(promptTokens < 2 ? 1 : promptTokens);
        // With a plausible prompt only the speed can leave spans too short: below this even the shortest
        // span's frames pass the continuation budget.
        const double slowestSpeed = minimumSpanTokens * framesPerToken / continuationSpanFrameBudget;
        // Blames the speed only when the prompt itself is plausible. The limit is rounded up to
        // three decimals, 0.2131 becoming 0.214, so that the speed named in the message is itself
        // high enough.
        if (framesPerToken <= maxPromptFramesPerToken && maxSpan < minimumSpanTokens && speed < slowestSpeed)
            throw LuxTtsError::inferenceFailed("settings",
                                               "speed must be at least " +
                                                   platform::formatFixed(std::ceil(slowestSpeed * 1000) / 1000, 3) +
                                                   " with this prompt (" + platform::formatFixed(framesPerToken, 1) +
                                                   " mel frames per token), got " + platform::formatNumber(speed));
        if (!(framesPerToken <= maxPromptFramesPerToken) || maxSpan < minimumSpanTokens)
            throw LuxTtsError::inputTooLong(
                "prompt yields " + platform::formatFixed(framesPerToken, 1) + " mel frames per token (plausible ≤ " +
                std::to_string(static_cast<int>(maxPromptFramesPerToken)) + ") at speed " +
                platform::formatNumber(speed) + ", leaving spans of " + std::to_string(maxSpan) + " tokens (minimum " +
                std::to_string(minimumSpanTokens) +
                "); trim prompt silence or check that the transcript matches the clip");
        spans = continuation::chunks(tokenIds, maxSpan, sets.boundaries);
        logger_->info("LuxTTS continuation synthesis: " + std::to_string(textTokens) + " target tokens in " +
                      std::to_string(spans.size()) + " balanced spans (≤ " + std::to_string(maxSpan) + " tokens each)");
    }

    std::vector<int> spanLengths;
    for (const auto &span : spans)
        spanLengths.push_back(static_cast<int>(span.size()));
    // Shares the extra pauses out by where they fall in the text; allowances[i] belongs to
    // spans[i].
    const auto allowances = continuation::spanPauseAllowances(spanLengths, extraPausePositions);

    LuxTtsSynthesisResult joined;
    joined.sampleRate = outputSampleRate;
    if (spans.empty())
        return joined;

    // A copy, because from the second span on both the prompt tokens and the prompt audio are
    // replaced.
    std::vector<std::int64_t> currentPromptIds(promptTokenIds.begin(), promptTokenIds.end());
    const std::size_t spanCount = spans.size();
    std::int64_t firstPromptFrames = 0;
    for (std::size_t i = 0; i < spanCount; ++i) {
        const auto &span = spans[i];
        const int expected = allowances[i] + continuation::expectedPauseCount(span, sets.pauses, sets.boundaries);
        const std::string stage = "span " + std::to_string(i + 1) + "/" + std::to_string(spanCount);
        // Seeds depend only on the caller's seed, the span index and the attempt, so a request can
        // be repeated exactly. Overflow simply wraps, as the arithmetic is unsigned.
        const std::uint64_t spanSeed = seed + continuationSeedStride * i;
        // Later spans are prompted by audio already spoken at the requested speed and take their
        // pace from it. Applying the speed again would compound it: 1.5 would become 2.25 in the
        // second span.
        const float spanSpeed = i == 0 ? speed : 1.0F;
        // Captures the prompt and its tokens by reference, so they must not change until all draws
        // of this span are done. Non-finite audio ends the request, even in a re-draw when an
        // earlier draw was usable.
        const auto draw = [&](std::uint64_t drawSeed) {
            SpanPass pass;
            pass.result = state.synthesizer(currentPromptIds, span, prompt, spanSpeed, drawSeed);
            if (const auto fault = FiniteAudio::describeNonFinite(pass.result.samples))
                throw LuxTtsError::inferenceFailed(stage, "non-finite audio (speed " +
                                                              platform::formatNumber(spanSpeed) + "): " + *fault);
            pass.speech = continuation::speechRuns(pass.result.samples, pass.result.sampleRate);
            return pass;
        };

        cancellation.throwIfCancelled();
        SpanPass best = draw(spanSeed);
        int bestExcess = excessPauses(best, expected);
        int redraws = 0;
        if (bestExcess >= 1 && maxRedraws > 0) {
            // The loop ends only through the break below, after a draw without excess or after
            // maxRedraws attempts. With maxRedraws 2 and excesses of 2, 2 and 1, the third draw is
            // kept, with 2 re-draws and 1 residual pause.
            for (int k = 1;; ++k) {
                logger_->info("LuxTTS " + stage + ": " + std::to_string(bestExcess) + " spurious pause(s) beyond the " +
                              std::to_string(expected) + " the text allows; re-drawing (attempt " + std::to_string(k) +
                              ")");
                cancellation.throwIfCancelled();
                SpanPass again = draw(spanSeed + static_cast<std::uint64_t>(k));
                const int excess = excessPauses(again, expected);
                // Strictly fewer, so on a tie the earlier draw stays.
                if (excess < bestExcess) {
                    best = std::move(again);
                    bestExcess = excess;
                }
                redraws = k;
                if (excess == 0 || k == maxRedraws)
                    break;
            }
            if (bestExcess >= 1)
                logger_->warning("LuxTTS " + stage + ": " + std::to_string(bestExcess) +
                                 " spurious pause(s) remain after " + std::to_string(redraws) +
                                 " re-draws; keeping the cleanest pass");
        }
        best.redraws = redraws;
        best.residualPauses = bestExcess;
        joined.redraws += best.redraws;
        joined.residualPauses += best.residualPauses;
        joined.generatedFrames += best.result.generatedFrames;

        // A single span is returned untrimmed, with its outer silences and the synthesizer's other
        // result fields; only the two counters are filled in.
        if (spanCount == 1) {
            LuxTtsSynthesisResult single = std::move(best.result);
            single.redraws = joined.redraws;
            single.residualPauses = joined.residualPauses;
            return single;
        }
        // Only the caller's own prompt is reported; the prompts of later spans are generated
        // audio, already counted in generatedFrames.
        if (i == 0)
            firstPromptFrames = best.result.promptFrames;
        const bool last = i + 1 == spanCount;
        // The end of the text and a span closing in punctuation keep their trailing silence, as a
        // pause belongs there. Elsewhere the cut falls inside a phrase, and the silence would be
        // heard as a gap.
        appendTrimmed(best, i == 0, last || continuation::endsWithPausePunctuation(span, sets.pauses, sets.boundaries),
                      joined.samples);

        if (i + 1 < spanCount) {
            try {
                // The pass as drawn becomes the next prompt, not the trimmed piece added to the
                // output, and it is brought back to the rate the prompt audio needs.
                prompt = converter.resample(best.result.samples, best.result.sampleRate);
            } catch (const std::exception &error) {
                throw LuxTtsError::inferenceFailed("continuation prompt resample", error.what());
            }
            continuation::fitPromptLength(prompt, best.result.generatedFrames);
            // Tokens and audio must change together: the next span's length is estimated from this
            // prompt's frames per token.
            currentPromptIds = span;
        }
    }
    joined.promptFrames = firstPromptFrames;
    // Prompt frames are counted once, however many spans ran: spans of 200 and 180 frames after a
    // 300-frame prompt give 680.
    joined.featuresLength = joined.generatedFrames + firstPromptFrames;
    return joined;
}

} // namespace sonvale
