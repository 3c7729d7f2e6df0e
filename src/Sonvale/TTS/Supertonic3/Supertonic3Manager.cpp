/*
 * Turns a text into one run of samples, using a model store and a synthesizer that appear and
 * disappear together behind a mutex. initialize() loads the store, reads the indexer table and
 * only then sets both members. synthesize() copies the two pointers, checks its input, cuts the
 * text into chunks and joins their audio with silence. The mutex is held for the whole of a load,
 * but during a synthesis only while the pointers are copied, so cleanup() need not wait for
 * inference to finish.
 */
#include "Sonvale/TTS/Supertonic3/Supertonic3Manager.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/Shared/BlankText.hpp"
#include "Sonvale/TTS/Shared/InvalidUtf8.hpp"
#include "Sonvale/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"
#include "Sonvale/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/core/WholeFile.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>

namespace sonvale {
namespace {

namespace fs = std::filesystem;

// One integer per code point of the table's range: well under a megabyte.
constexpr std::uintmax_t kMaxIndexerBytes = 16u << 20;

const AppLogger &supertonic3ManagerLogger() {
    static const AppLogger instance("Supertonic3Manager");
    return instance;
}

// The pause between chunks in samples. Refused when it is negative, not finite or longer than the
// audio of one chunk may be.
std::size_t silenceSamples(float silenceDuration, double sampleRate) {
    constexpr const char *setting = "silence duration";
    // Has to come before the conversion at the end, since turning a negative, infinite or NaN
    // value into std::size_t is undefined. A silence of exactly 0 passes.
    if (!(std::isfinite(silenceDuration) && silenceDuration >= 0))
        throw Supertonic3Error::invalidSetting(setting, "a finite number of 0 or more seconds",
                                               platform::formatNumber(silenceDuration));
    // The bound is inclusive: 600 s is accepted. It also keeps the sample count, and so the buffer
    // inserted between chunks, within reason.
    if (silenceDuration > Supertonic3Constants::maxChunkSeconds)
        throw Supertonic3Error::invalidSetting(
            setting, "at most " + std::to_string(static_cast<int>(Supertonic3Constants::maxChunkSeconds)) + " s",
            platform::formatNumber(silenceDuration));
    // The fraction of a sample is cut off. The default 0.05 s at 44100 Hz gives 2205 samples.
    return static_cast<std::size_t>(static_cast<double>(silenceDuration) * sampleRate);
}

// The indexer table: a JSON array of integers.
std::vector<std::int64_t> readIndexer(const fs::path &file) {
    // The specific errors thrown inside are caught below along with those of reading and parsing,
    // so each leaves as unicodeIndexerLoadFailed with its message kept.
    try {
        const std::string text = ::platform::readWholeFile(file, kMaxIndexerBytes);
        // Checked ahead of the parser so that a blank file is reported as empty, with its path,
        // and not as a syntax error.
        if (::platform::isBlankJsonText(text))
            throw std::runtime_error(file.string() + " is empty");
        const auto json = ::platform::parseJsonText(text);
        if (!json.is_array())
            throw std::runtime_error("the table is not a JSON array");
        // Every character would map to nothing.
        if (json.empty())
            throw std::runtime_error("the table at " + file.string() + " holds no entries");
        std::vector<std::int64_t> table;
        table.reserve(json.size());
        for (const auto &entry : json) {
            // The table's size so far is the zero-based index of the current entry: if the third
            // one is bad, the message says "entry 2". A number held as floating point is refused
            // too.
            if (!entry.is_number_integer())
                throw std::runtime_error("entry " + std::to_string(table.size()) + " is not an integer");
            table.push_back(entry.get<std::int64_t>());
        }
        return table;
    } catch (const std::exception &error) {
        throw Supertonic3Error::unicodeIndexerLoadFailed(error.what());
    }
}

} // namespace

// Only stores the choices; files and models are first touched in initialize().
Supertonic3Manager::Supertonic3Manager(std::optional<fs::path> directory, platform::ml::MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator, Dependencies dependencies)
    : directory_(std::move(directory)), computeUnits_(computeUnits), vectorEstimator_(vectorEstimator),
      dependencies_(std::move(dependencies)) {}

Supertonic3Manager::~Supertonic3Manager() = default;

std::unique_ptr<Supertonic3Manager>
Supertonic3Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory, platform::ml::MLComputeUnits computeUnits,
                                      Supertonic3VectorEstimator vectorEstimator,
                                      const platform::CancellationToken &cancellation) {
    // If initialize() throws, the manager is destroyed and the exception reaches the caller, so a
    // manager that is not ready is never returned.
    auto manager = std::make_unique<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator);
    manager->initialize(cancellation);
    return manager;
}

bool Supertonic3Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

// Hands out a shared copy made under the lock, so the object stays alive for the caller even if
// cleanup() resets the member meanwhile.
std::shared_ptr<const Supertonic3Synthesizer> Supertonic3Manager::synthesizer() const {
    std::lock_guard lock(mutex_);
    return synthesizer_;
}

void Supertonic3Manager::initialize(const platform::CancellationToken &cancellation) {
    // Held until loading ends: a second caller waits here, then finds the synthesizer and returns
    // without loading again. isAvailable() and cleanup() wait as well.
    std::lock_guard lock(mutex_);
    if (synthesizer_)
        return;
    // The store stays local until everything that loads or parses has succeeded. A throw from
    // loadIfNeeded() or readIndexer() therefore leaves both members null, and initialize() can be
    // tried again.
    auto store =
        std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimator_, dependencies_.modelLoader);
    store->loadIfNeeded(cancellation);
    auto indexer = readIndexer(store->unicodeIndexerURL());
    synthesizer_ = std::make_shared<const Supertonic3Synthesizer>(
        store, Supertonic3UnicodeProcessor(std::move(indexer)), dependencies_.uniform);
    store_ = std::move(store);
    supertonic3ManagerLogger().info(
        "Supertonic-3 ready (compute units: " + std::string(platform::ml::computeUnitsName(computeUnits_)) + ")");
}

Supertonic3Manager::Result Supertonic3Manager::synthesize(std::string_view text, const std::string &language,
                                                          const Supertonic3VoiceStyle &style, int totalSteps,
                                                          float speed, float silenceDuration,
                                                          const platform::CancellationToken &cancellation) {
    const auto synthesizer = this->synthesizer();
    std::shared_ptr<Supertonic3ModelStore> store;
    {
        std::lock_guard lock(mutex_);
        store = store_;
    }
    // The two pointers are copied under separate locks, so a cleanup() in between can leave just
    // one of them set; hence both are tested.
    if (!synthesizer || !store)
        throw Supertonic3Error::notInitialized();
    Supertonic3Synthesizer::checkSettings(totalSteps, speed);
    // The chunker would mend bad bytes into replacement characters, and the models speak those.
    if (const auto location = invalidUtf8Location(text))
        throw Supertonic3Error::invalidSetting("text", "valid UTF-8", *location);
    // Zero-width and format characters alone survive the chunker, and the models would speak them.
    if (isBlankText(text))
        throw Supertonic3Error::emptyText();
    // Taken from the loaded configuration, not from the constant, so the pauses fit the model
    // actually in use.
    const double sampleRate = store->config().ae.sampleRate;
    const std::size_t gap = silenceSamples(silenceDuration, sampleRate);
    // A code missing from the CJK set, even an unknown one, simply gets the longer limit here.
    const bool cjk = Supertonic3Constants::cjkLanguages().contains(language);
    const auto chunks = Supertonic3TextChunker::chunk(text, cjk ? Supertonic3Constants::maxChunkLengthCJK
                                                                : Supertonic3Constants::maxChunkLengthLatin);
    if (chunks.empty())
        throw Supertonic3Error::emptyText();
    Result result;
    // An exception from any chunk, cancellation included, discards the audio joined so far,
    // because `result` is local.
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        auto chunk = synthesizer->infer(chunks[index], language, style, totalSteps, speed, cancellation);
        // Pauses go between chunks, not before the first or after the last: three chunks at the
        // default settings get two gaps, 4410 zero samples in all.
        if (index > 0) {
            result.samples.insert(result.samples.end(), gap, 0.0F);
            // The pause as it was inserted, so the total matches the audio.
            result.duration += static_cast<float>(static_cast<double>(gap) / sampleRate);
        }
        result.samples.insert(result.samples.end(), chunk.samples.begin(), chunk.samples.end());
        result.duration += chunk.duration;
    }
    return result;
}

void Supertonic3Manager::cleanup() {
    std::lock_guard lock(mutex_);
    // Resetting the pointer alone might not free the models, since a running synthesis can hold
    // its own reference to the store, so they are unloaded explicitly first. Without a store, as
    // on a second call, this does nothing.
    if (store_)
        store_->unload();
    store_.reset();
    synthesizer_.reset();
}

} // namespace sonvale
