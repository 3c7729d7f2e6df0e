/*
 * Builds the chunk, FIFO and cache sizes the diarizer runs with, and checks a configuration before
 * use. The preset functions and the name table end in the helpers streaming and split, which fix
 * the fields their presets share. preset() looks up a name and derives a quantised variant from
 * the plain one by changing the bundle name. Constructing a configuration checks nothing:
 * validate() and validateModelFileName() do that, and the model set calls both.
 */
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Config.hpp"

#include "Sonvale/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Sonvale/Shared/StringUtils.hpp"

#include <array>
#include <functional>
#include <utility>

namespace sonvale {

namespace {

// The single-graph presets differ in these five values; a left context of 0 and a cache of 264
// frames are common to them. The four integers are easily swapped without a compile error: chunk,
// right context, FIFO, period.
Nemotron3Config streaming(int chunkLen, int rightContext, int fifoLen, int period, const char *fileName) {
    return Nemotron3Config(chunkLen, 0, rightContext, fifoLen, 264, period, fileName, false);
}

// With a chunk of 32 a prediction spans 40 + 264 + (32 + 0 + 4) = 340 packed frames.
Nemotron3Config split(int chunkLen, const char *fileName) {
    return Nemotron3Config(chunkLen, 0, 4, 40, 264, 40, fileName, true);
}

struct Named {
    std::string_view name;
    std::function<Nemotron3Config()> make;
};

// The split configurations can be reached by name here but have no function of their own. The
// array size must match the list: a larger one would leave entries with an empty name and no
// function to call.
const std::array<Named, 15> &presetTable() {
    static const std::array<Named, 15> table{{
        {"offline", Nemotron3Config::offline},
        {"low", Nemotron3Config::low},
        {"verylow", Nemotron3Config::veryLow},
        {"ultra", Nemotron3Config::ultraLow},
        {"fast", Nemotron3Config::fast},
        {"fast24", Nemotron3Config::fast24},
        {"fast32", Nemotron3Config::fast32},
        {"fast128", Nemotron3Config::fast128},
        {"efficient", Nemotron3Config::efficient},
        {"fast32-split", [] { return split(32, "Nemotron3Diarizer_s32_split.mlmodelc"); }},
        {"fast32-split-w8a8", [] { return split(32, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc"); }},
        {"c128-split", [] { return split(128, "Nemotron3Diarizer_c128_split.mlmodelc"); }},
        {"c128-split-w8a8", [] { return split(128, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc"); }},
        {"c192-split", [] { return split(192, "Nemotron3Diarizer_c192_split.mlmodelc"); }},
        {"c256-split", [] { return split(256, "Nemotron3Diarizer_c256_split.mlmodelc"); }},
    }};
    return table;
}

} // namespace

Nemotron3Config::Nemotron3Config(int chunkLen, int chunkLeftContext, int chunkRightContext, int fifoLen,
                                 int spkcacheLen, int spkcacheUpdatePeriod, std::string modelFileName, bool splitGraph)
    : chunkLen(chunkLen), chunkLeftContext(chunkLeftContext), chunkRightContext(chunkRightContext), fifoLen(fifoLen),
      spkcacheLen(spkcacheLen), spkcacheUpdatePeriod(spkcacheUpdatePeriod), modelFileName(std::move(modelFileName)),
      splitGraph(splitGraph) {}

void Nemotron3Config::validate() const {
    const auto fail = [](const std::string &what) { throw Nemotron3Error::invalidState(what); };
    if (chunkLen < 1)
        fail("chunkLen must be at least 1, got " + std::to_string(chunkLen));
    if (chunkLeftContext < 0 || chunkRightContext < 0)
        fail("chunk contexts must not be negative");
    if (fifoLen < 0)
        fail("fifoLen must not be negative, got " + std::to_string(fifoLen));
    if (spkcacheUpdatePeriod < 1)
        fail("spkcacheUpdatePeriod must be at least 1, got " + std::to_string(spkcacheUpdatePeriod));
    // With 1 silence frame per speaker the cache needs at least 8 × (1 + 1) = 16 frames, room for
    // one more frame beside the silence of each speaker. A negative count is tested first, as it
    // would lower that bound.
    if (spkcacheSilFramesPerSpk < 0 || spkcacheLen < numSpeakers * (spkcacheSilFramesPerSpk + 1))
        fail("spkcacheLen " + std::to_string(spkcacheLen) + " cannot hold the silence frames of " +
             std::to_string(numSpeakers) + " speakers");
    // Written as a negation so that NaN, for which both comparisons are false, is refused too.
    if (!(predScoreThreshold > 0.0f && predScoreThreshold <= 1.0f))
        fail("predScoreThreshold must lie in (0, 1]");
}

void Nemotron3Config::validateModelFileName() const {
    // Two dots are refused anywhere in the name, so "a..b" fails like "../a".
    const bool escapes = modelFileName.empty() || modelFileName.find('/') != std::string::npos ||
                         modelFileName.find('\\') != std::string::npos || modelFileName.find("..") != std::string::npos;
    if (escapes)
        throw Nemotron3Error::modelLoadFailed("model file name \"" + modelFileName + "\" must be a plain file name");
}

// The longest wait of these presets: (340 + 40) × 8 mel frames of 10 ms is 30.4 s before a full
// chunk can run.
Nemotron3Config Nemotron3Config::offline() {
    static const Nemotron3Config config = streaming(340, 40, 40, 300, "Nemotron3Diarizer_offline.mlmodelc");
    return config;
}

Nemotron3Config Nemotron3Config::low() {
    static const Nemotron3Config config = streaming(9, 4, 264, 222, "Nemotron3Diarizer_low.mlmodelc");
    return config;
}

Nemotron3Config Nemotron3Config::veryLow() {
    static const Nemotron3Config config = streaming(6, 2, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc");
    return config;
}

// The shortest wait: (3 + 1) × 8 × 0.01 = 0.32 s.
Nemotron3Config Nemotron3Config::ultraLow() {
    static const Nemotron3Config config = streaming(3, 1, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc");
    return config;
}

Nemotron3Config Nemotron3Config::fast() {
    static const Nemotron3Config config = streaming(9, 4, 40, 40, "Nemotron3Diarizer_fast.mlmodelc");
    return config;
}

Nemotron3Config Nemotron3Config::efficient() {
    static const Nemotron3Config config = streaming(48, 4, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc");
    return config;
}

Nemotron3Config Nemotron3Config::fast24() {
    static const Nemotron3Config config = streaming(24, 4, 40, 40, "Nemotron3Diarizer_fast24.mlmodelc");
    return config;
}

Nemotron3Config Nemotron3Config::fast32() {
    static const Nemotron3Config config = streaming(32, 4, 40, 40, "Nemotron3Diarizer_fast32.mlmodelc");
    return config;
}

Nemotron3Config Nemotron3Config::fast128() {
    static const Nemotron3Config config = streaming(128, 4, 40, 40, "Nemotron3Diarizer_fast128.mlmodelc");
    return config;
}

std::optional<Nemotron3Config> Nemotron3Config::preset(std::string_view name) {
    constexpr std::string_view quantised = "-int8";
    // "fast-int8" is cut to "fast", looked up by a recursive call, and its bundle becomes
    // "Nemotron3Diarizer_fast_int8.mlmodelc". The lookup returns a copy, so the shared static
    // preset keeps its own name. An unknown stem falls through to the table, which does not know
    // the full name either.
    if (name.size() >= quantised.size() && name.substr(name.size() - quantised.size()) == quantised) {
        if (auto config = preset(name.substr(0, name.size() - quantised.size()))) {
            StringUtils::replaceAll(config->modelFileName, ".mlmodelc", "_int8.mlmodelc");
            return config;
        }
    }
    for (const Named &entry : presetTable())
        if (entry.name == name)
            return entry.make();
    return std::nullopt;
}

} // namespace sonvale
