/*
 * Runs one audio stream through a pocketsphinx decoder and turns its word segments into timed
 * results. accept() cuts a buffer into slices for Impl::decode(), which follows the decoder's
 * speech detection to open and end utterances, while hypothesis() builds the text and times. The
 * library always has an utterance started between calls: the constructor starts the first,
 * decode() restarts after each end, and finish() ends the last. After finish() no more audio is
 * accepted.
 */
#include "platform/speech/PocketsphinxRecognizer.hpp"

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/speech/SpeechError.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/jsgf.h>

#include <algorithm>
#include <mutex>

namespace sonvale::platform::speech {
namespace {

constexpr double kSampleRate = 16000;
// Samples handed to the decoder at once: short enough that an utterance's start and end, and the
// volatile interval, are seen to within a tenth of a second whatever the size of the fed buffers.
constexpr std::uint32_t kSliceSamples = 1600;
// The name under which useGrammar() registers the grammar and then selects it; both calls must
// agree.
constexpr const char *kGrammarSearch = "grammar";

// The library writes its diagnostics to standard error by default; the listener's standard error must
// stay its own.
void silenceLibraryLog() {
    // Recognizers may be created on several threads; call_once makes the change a single time.
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

// Fillers and sentence marks such as "<s>", "<sil>", "[NOISE]" and "++UH++" are no words.
bool isWord(const char *token) {
    return token != nullptr && token[0] != '\0' && token[0] != '<' && token[0] != '[' && token[0] != '+';
}

// "read(2)" names the second pronunciation of "read".
std::string spelling(const char *token) {
    std::string word(token);
    // For "read(2)" the parenthesis is at 4 and "read" remains. A token that starts with one is
    // kept whole, as cutting it would leave an empty word.
    if (const auto paren = word.find('('); paren != std::string::npos && paren > 0)
        word.erase(paren);
    return word;
}

} // namespace

std::filesystem::path PocketsphinxConfig::defaultModelDirectory() {
    return "/usr/share/pocketsphinx/model/en-us";
}

// Impl's constructor spells out the same folder, dictionary and language model names, so a renamed
// file has to change in both places.
std::vector<std::filesystem::path> PocketsphinxConfig::modelFiles() {
    return {"en-us/mdef",        "en-us/means",     "en-us/variances", "en-us/transition_matrices",
            "en-us/feat.params", "en-us/noisedict", "en-us.lm.bin",    "cmudict-en-us.dict"};
}

struct PocketsphinxRecognizer::Impl {
    explicit Impl(const PocketsphinxConfig &config);
    ~Impl();

    void decode(const std::int16_t *samples, std::uint32_t count, std::vector<SpeechRecognitionResult> &out);
    std::optional<SpeechRecognitionResult> hypothesis(bool isFinal) const;
    void endUtterance(std::vector<SpeechRecognitionResult> &out);
    bool useGrammar(const std::string &jsgf);

    // Owned: freed by the destructor, or by the constructor itself when it throws after ps_init().
    ps_decoder_t *decoder = nullptr;
    bool volatileResults;
    std::uint64_t volatileIntervalSamples;
    std::uint64_t maxUtteranceSamples;
    // Frames per second, held as a double so that dividing a frame number by it keeps the
    // fraction.
    double frameRate = 100;
    // True from the first slice with speech to the end of that utterance. The library's own
    // utterance is already open before that, during silence.
    bool inUtterance = false;
    bool finished = false;
    std::uint64_t samplesSinceLook = 0;
    std::uint64_t utteranceSamples = 0;
    // The last volatile text delivered in this utterance. It is cleared at the end, so that the
    // same words spoken again are reported again.
    std::string lastVolatileText;
};

// Negative seconds are raised to 0 first, because converting a negative double to an unsigned
// integer is undefined. The defaults give 0.25 * 16000 = 4000 samples between looks and 30 * 16000
// = 480000 per utterance.
PocketsphinxRecognizer::Impl::Impl(const PocketsphinxConfig &config)
    : volatileResults(config.volatileResults),
      volatileIntervalSamples(static_cast<std::uint64_t>(std::max(0.0, config.volatileIntervalSeconds) * kSampleRate)),
      maxUtteranceSamples(static_cast<std::uint64_t>(std::max(0.0, config.maxUtteranceSeconds) * kSampleRate)) {
    // Comes before the other library calls so that their messages while loading are silenced too.
    silenceLibraryLog();
    const auto hmm = (config.modelDirectory / "en-us").string();
    const auto dict = (config.modelDirectory / "cmudict-en-us.dict").string();
    const auto lm = (config.modelDirectory / "en-us.lm.bin").string();
    // The "-samprate" text must match kSampleRate, on which the sample counts and the accepted
    // format rest.
    cmd_ln_t *arguments = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-lm",
                                      lm.c_str(), "-samprate", "16000", nullptr);
    if (arguments == nullptr)
        throw SpeechError(SpeechErrorCode::decoderFailed, "The speech decoder's settings were refused");
    decoder = ps_init(arguments);
    // The decoder holds its own reference to the settings, so this gives up only ours, whether or
    // not ps_init() succeeded.
    cmd_ln_free_r(arguments);
    if (decoder == nullptr)
        throw SpeechError(SpeechErrorCode::decoderFailed,
                          "Couldn't load the speech model from " + config.modelDirectory.string());
    frameRate = cmd_ln_int32_r(ps_get_config(decoder), "-frate");
    if (config.jsgfGrammar && !useGrammar(*config.jsgfGrammar)) {
        // The destructor does not run for an object whose constructor throws, so the decoder is
        // freed by hand on these paths.
        ps_free(decoder);
        throw SpeechError(SpeechErrorCode::decoderFailed, "The speech grammar couldn't be loaded");
    }
    // The utterance is opened before any speech arrives, because ps_process_raw() needs one;
    // decode() takes it for granted.
    if (ps_start_stream(decoder) != 0 || ps_start_utt(decoder) != 0) {
        ps_free(decoder);
        throw SpeechError(SpeechErrorCode::decoderFailed, "The speech decoder couldn't start");
    }
}

// The grammar is compiled here rather than by the decoder's own JSGF call, which keeps the parsed
// grammar alive after the decoder is gone.
bool PocketsphinxRecognizer::Impl::useGrammar(const std::string &jsgf) {
    jsgf_t *grammar = jsgf_parse_string(jsgf.c_str(), nullptr);
    if (grammar == nullptr)
        return false;
    // Stays null when the grammar has no public rule or cannot be built, and the method then
    // returns false.
    fsg_model_t *network = nullptr;
    if (jsgf_rule_t *rule = jsgf_get_public_rule(grammar))
        network = jsgf_build_fsg(grammar, rule, ps_get_logmath(decoder),
                                 static_cast<float>(cmd_ln_float32_r(ps_get_config(decoder), "-lw")));
    // ps_set_fsg() only registers the network; ps_set_search() makes it the active search in place
    // of the language model.
    const bool used = network != nullptr && ps_set_fsg(decoder, kGrammarSearch, network) == 0 &&
                      ps_set_search(decoder, kGrammarSearch) == 0;
    if (network != nullptr)
        fsg_model_free(network);
    jsgf_grammar_free(grammar);
    return used;
}

PocketsphinxRecognizer::Impl::~Impl() {
    // An utterance still open holds memory that only its end releases.
    if (!finished)
        ps_end_utt(decoder);
    ps_free(decoder);
}

// Word frames count from the start of the stream, across utterances, so they are stream times.
std::optional<SpeechRecognitionResult> PocketsphinxRecognizer::Impl::hypothesis(bool isFinal) const {
    SpeechRecognitionResult result;
    result.isFinal = isFinal;
    bool any = false;
    // ps_seg_next() frees the iterator when it runs out, so the loop must go to its end; leaving
    // early would need ps_seg_free().
    for (ps_seg_t *segment = ps_seg_iter(decoder); segment != nullptr; segment = ps_seg_next(segment)) {
        const char *token = ps_seg_word(segment);
        if (!isWord(token))
            continue;
        int startFrame = 0;
        int endFrame = 0;
        ps_seg_frames(segment, &startFrame, &endFrame);
        if (!any)
            result.startSeconds = startFrame / frameRate;
        // The end frame is inclusive, hence the 1: at 100 frames per second, a word on frames 50
        // to 79 lasts from 0.5 to 0.8 s. Each further word moves the end on, while the start stays
        // with the first.
        result.endSeconds = std::max(result.startSeconds, (endFrame + 1) / frameRate);
        if (any)
            result.text += ' ';
        result.text += spelling(token);
        any = true;
    }
    // An utterance of nothing but fillers gives no result, rather than an empty text.
    if (!any)
        return std::nullopt;
    return result;
}

void PocketsphinxRecognizer::Impl::endUtterance(std::vector<SpeechRecognitionResult> &out) {
    // Must come before hypothesis(): the decoder completes its search here, and the final text is
    // read from that. No new utterance is started, since finish() wants none; decode() does that
    // itself.
    if (ps_end_utt(decoder) != 0)
        throw SpeechError(SpeechErrorCode::decoderFailed, "The speech decoder couldn't end an utterance");
    if (auto result = hypothesis(true))
        out.push_back(std::move(*result));
    inUtterance = false;
    lastVolatileText.clear();
}

void PocketsphinxRecognizer::Impl::decode(const std::int16_t *samples, std::uint32_t count,
                                          std::vector<SpeechRecognitionResult> &out) {
    // The two flags say that the search runs along with the input and that these samples are not a
    // whole utterance.
    if (ps_process_raw(decoder, samples, count, FALSE, FALSE) < 0)
        throw SpeechError(SpeechErrorCode::decoderFailed, "The speech decoder failed on its input");
    const bool inSpeech = ps_get_in_speech(decoder) != 0;
    if (inSpeech && !inUtterance) {
        inUtterance = true;
        samplesSinceLook = 0;
        utteranceSamples = 0;
    }
    // Silence still goes to the decoder above, but it counts towards neither the interval nor the
    // limit.
    if (!inUtterance)
        return;
    utteranceSamples += count;
    // At the default limit, the 300th full slice reaches 480000 samples and ends the utterance. If
    // a later slice is still in speech, it opens the next one with fresh counters.
    const bool tooLong = maxUtteranceSamples > 0 && utteranceSamples >= maxUtteranceSamples;
    if (!inSpeech || tooLong) {
        endUtterance(out);
        if (ps_start_utt(decoder) != 0)
            throw SpeechError(SpeechErrorCode::decoderFailed, "The speech decoder couldn't start an utterance");
        return;
    }
    // With 4000 samples between looks, full slices count 1600, 3200, 4800, so a look falls on
    // every third slice, 0.3 s apart.
    samplesSinceLook += count;
    if (!volatileResults || samplesSinceLook < volatileIntervalSamples)
        return;
    samplesSinceLook = 0;
    auto result = hypothesis(false);
    // Unchanged text is not sent again, even if its end time has moved.
    if (result && result->text != lastVolatileText) {
        lastVolatileText = result->text;
        out.push_back(std::move(*result));
    }
}

PocketsphinxRecognizer::PocketsphinxRecognizer(const PocketsphinxConfig &config)
    : impl_(std::make_unique<Impl>(config)) {}

PocketsphinxRecognizer::~PocketsphinxRecognizer() = default;

std::vector<SpeechRecognitionResult> PocketsphinxRecognizer::accept(const audio::AudioPCMBuffer &samples) {
    if (samples.format() != speechAudioFormat())
        throw SpeechError(SpeechErrorCode::invalidAudioFormat, "The speech decoder takes " +
                                                                   speechAudioFormat().description() + ", not " +
                                                                   samples.format().description());
    if (impl_->finished)
        throw SpeechError(SpeechErrorCode::decoderFailed, "The speech decoder's stream has ended");
    std::vector<SpeechRecognitionResult> results;
    // The format check leaves one channel, so channel 0 holds all the samples.
    const std::int16_t *data = samples.int16ChannelData(0);
    // A buffer of 4096 frames is decoded as 1600, 1600 and 896; an empty one gives no results.
    for (std::uint32_t offset = 0; offset < samples.frameLength(); offset += kSliceSamples)
        impl_->decode(data + offset, std::min(kSliceSamples, samples.frameLength() - offset), results);
    return results;
}

std::vector<SpeechRecognitionResult> PocketsphinxRecognizer::finish() {
    std::vector<SpeechRecognitionResult> results;
    if (impl_->finished)
        return results;
    // Set before the utterance is ended, so that if that throws, the destructor does not end it a
    // second time and a repeated finish() returns nothing.
    impl_->finished = true;
    // The end of the stream ends an utterance that was still being heard.
    if (impl_->inUtterance)
        impl_->endUtterance(results);
    else
        ps_end_utt(impl_->decoder);
    return results;
}

// The one definition of the decoder's input: accept() compares against it, and SpeechAnalyzer
// converts files to it.
audio::AudioFormat speechAudioFormat() {
    audio::AudioFormat format;
    format.sampleRate = kSampleRate;
    format.channelCount = 1;
    format.commonFormat = audio::CommonFormat::int16;
    format.interleaved = true;
    return format;
}

// Takes over only the volatile setting; the model directory, the interval and the utterance limit
// keep their defaults.
std::unique_ptr<SpeechRecognizer> makeSystemSpeechRecognizer(const SpeechRecognizerRequest &request) {
    PocketsphinxConfig config;
    config.volatileResults = request.volatileResults;
    return std::make_unique<PocketsphinxRecognizer>(config);
}

} // namespace sonvale::platform::speech
