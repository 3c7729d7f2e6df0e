/*
 * Holds the catalogue of model repositories as a compile-time table with one row per case, and
 * answers the accessors from it. On first use the rows are expanded into entries of owned strings;
 * an accessor then indexes them by the case's numeric value, which works only while rows and cases
 * share one order. Lookup by raw value walks the same cases. The returned references and span
 * point into static tables, so they stay valid until the program exits.
 */
#include "Sonvale/Repo.hpp"

#include <array>
#include <vector>

namespace sonvale {

namespace {

constexpr std::string_view kOrganisation = "Tallisk";
constexpr std::string_view kDefaultBranch = "main";
// The commit of the diarizer repository whose files the offline diarizer was built against. The
// store keeps a revision marker for it, so a later push to the repository never mixes model files.
constexpr std::string_view kDiarizerRevision = "8e1f4c0a6b2d93e7f5a1c4d8b0e6f2a9c3d7b5e1";
// Removed from a repository's name to make its default local folder. Matched with letter case, so
// a name spelled "-CoreML" keeps it.
constexpr std::string_view kFolderSuffixToDrop = "-coreml";

// `rule` drops "-coreml" from the name, so "vad-models-coreml" gives "vad-models"; `nameUnchanged`
// keeps the full name, label included; `fixed` takes the row's own text and ignores the name.
enum class Folder { rule, nameUnchanged, fixed };

// A repository may repeat across rows, and the label then keeps the raw values apart: the rows
// sharing "kokoro-models-coreml" have the labels "", "ANE", "ANE-zh" and "ANE-ja".
struct Row {
    Repo::Case value;
    std::string_view repository;
    std::string_view label;   // empty: a whole-repository case
    std::string_view subPath; // empty: files lie at the repository root
    Folder folder;
    // Read only for Folder::fixed; the default lets other rows leave it out. A fixed row without
    // it would get an empty folder name.
    std::string_view fixedFolder = {};
};

// clang-format off
constexpr std::array<Row, Repo::caseCount> kRows{{
    {Repo::quorvel, "quorvel-models-coreml", "", "", Folder::rule},
    {Repo::vad, "vad-models-coreml", "", "", Folder::rule},
    {Repo::localVqe, "local-vqe-models-coreml", "", "", Folder::rule},
    {Repo::parakeetV3, "parakeet-v3-models-coreml", "", "", Folder::rule},
    {Repo::parakeetRedux, "parakeet-redux-models-coreml", "", "", Folder::rule},
    {Repo::parakeetUltra, "parakeet-ultra-models-coreml", "", "", Folder::rule},
    {Repo::plorra2, "plorra2-models-coreml", "", "", Folder::rule},
    {Repo::parakeetV2, "parakeet-v2-models-coreml", "", "", Folder::rule},
    {Repo::parakeetCtc110m, "parakeet-ctc110m-models-coreml", "", "", Folder::nameUnchanged},
    {Repo::parakeetCtc06b, "parakeet-ctc06b-models-coreml", "", "", Folder::nameUnchanged},
    {Repo::senseVoiceSmall, "sense-voice-small-models-coreml", "", "", Folder::rule},
    {Repo::campPlus, "camp-plus-models-coreml", "", "", Folder::rule},
    {Repo::fsmnVad, "fsmn-vad-models-coreml", "", "", Folder::rule},
    {Repo::paraformerLargeZh, "paraformer-large-zh-models-coreml", "", "", Folder::rule},
    {Repo::parakeetJa, "parakeet-ja-models-coreml", "", "", Folder::fixed, "parakeet-ja"},
    {Repo::parakeetEou160, "parakeet-eou-models-coreml", "160ms", "160ms", Folder::fixed, "parakeet-eou-streaming/160ms"},
    {Repo::parakeetEou320, "parakeet-eou-models-coreml", "320ms", "320ms", Folder::fixed, "parakeet-eou-streaming/320ms"},
    {Repo::parakeetEou1280, "parakeet-eou-models-coreml", "1280ms", "1280ms", Folder::fixed, "parakeet-eou-streaming/1280ms"},
    {Repo::nemotronStreaming2240, "nemotron-streaming-models-coreml", "2240ms", "nemotron_coreml_2240ms", Folder::fixed, "nemotron-streaming/2240ms"},
    {Repo::nemotronStreaming1120, "nemotron-streaming-models-coreml", "1120ms", "nemotron_coreml_1120ms", Folder::fixed, "nemotron-streaming/1120ms"},
    {Repo::nemotronStreaming560, "nemotron-streaming-models-coreml", "560ms", "nemotron_coreml_560ms", Folder::fixed, "nemotron-streaming/560ms"},
    {Repo::parakeetUnified, "parakeet-unified-models-coreml", "", "", Folder::rule},
    {Repo::nemotronMultilingual, "nemotron-multilingual-models-CoreML", "", "", Folder::fixed, "nemotron-multilingual"},
    {Repo::diarizer, "diarizer-models-coreml", "", "", Folder::rule},
    {Repo::kokoro, "kokoro-models-coreml", "", "", Folder::fixed, "kokoro"},
    {Repo::kokoroAne, "kokoro-models-coreml", "ANE", "ANE", Folder::nameUnchanged},
    {Repo::kokoroAneZh, "kokoro-models-coreml", "ANE-zh", "ANE-zh", Folder::nameUnchanged},
    {Repo::kokoroAneJa, "kokoro-models-coreml", "ANE-ja", "ANE-ja", Folder::nameUnchanged},
    {Repo::sortformer, "sortformer-models-coreml", "", "", Folder::fixed, "sortformer"},
    {Repo::nemotron3Diarization, "nemotron3-diarization-models-coreml", "", "", Folder::rule},
    {Repo::lseendAmi, "lseend-models-coreml", "optimized/ami", "optimized/ami", Folder::fixed, "ls-eend/ami"},
    {Repo::lseendCallHome, "lseend-models-coreml", "optimized/ch", "optimized/ch", Folder::fixed, "ls-eend/ch"},
    {Repo::lseendDihard2, "lseend-models-coreml", "optimized/dih2", "optimized/dih2", Folder::fixed, "ls-eend/dih2"},
    {Repo::lseendDihard3, "lseend-models-coreml", "optimized/dih3", "optimized/dih3", Folder::fixed, "ls-eend/dih3"},
    {Repo::pocketTts, "pocket-tts-models-coreml", "", "", Folder::rule},
    {Repo::multilingualG2p, "multilingual-g2p-models-coreml", "", "", Folder::rule},
    {Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc110m-models-coreml", "", "", Folder::rule},
    {Repo::cohereTranscribeCoreml, "cohere-transcribe-models-coreml", "q8", "q8", Folder::fixed, "cohere-transcribe/q8"},
    {Repo::canary1bV2, "canary1b-v2-models-coreml", "", "", Folder::rule},
    {Repo::styletts2, "styletts2-models-coreml", "iteration_3/compiled", "iteration_3/compiled", Folder::fixed, "styletts2"},
    {Repo::supertonic3, "supertonic3-models-coreml", "", "", Folder::fixed, "supertonic-3"},
    {Repo::neuTts, "neu-tts-models-coreml", "", "", Folder::rule},
    {Repo::luxtts, "luxtts-models-coreml", "", "", Folder::rule},
    {Repo::corvaneMicro, "corvane-models-coreml", "micro", "micro", Folder::nameUnchanged},
    {Repo::corvaneNano, "corvane-models-coreml", "nano", "nano", Folder::nameUnchanged},
    {Repo::varnelInt8, "varnel-models-coreml", "int8", "int8", Folder::nameUnchanged},
    {Repo::varnelFp32, "varnel-models-coreml", "fp32", "fp32", Folder::nameUnchanged},
    {Repo::chatterbox, "chatterbox-models-coreml", "", "", Folder::rule},
    {Repo::chatterboxNano, "chatterbox-nano-models-coreml", "", "", Folder::rule},
}};
// clang-format on

constexpr bool rowsFollowCaseOrder() {
    // entryOf() uses a case's value as an index, so a swapped row would return another
    // repository's data. A row left out is caught too: the array's tail is value-initialised, and
    // its value 0 does not equal the last index.
    for (std::size_t index = 0; index < kRows.size(); ++index)
        if (static_cast<std::size_t>(kRows[index].value) != index)
            return false;
    return true;
}
static_assert(rowsFollowCaseOrder(), "the catalogue rows must be listed in case order");

// `fragment` must not be empty, or the loop never ends. All occurrences go, not just one at the
// end. The search resumes at the cut, so a match formed across it stays: "-co-coremlreml" becomes
// "-coreml".
std::string withoutEvery(std::string text, std::string_view fragment) {
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at))
        text.erase(at, fragment.size());
    return text;
}

// Owns its strings because the accessors hand out std::string references, which the rows' string
// views cannot supply.
struct Entry {
    std::string rawValue;
    std::string name;
    std::string remotePath;
    std::optional<std::string> subPath;
    std::string folderName;
    std::string revision;
};

// `name` already includes the label, so keeping it unchanged gives a labelled case a nested
// folder, such as "kokoro-models-coreml/ANE".
std::string folderNameOf(const Row &row, const std::string &name) {
    switch (row.folder) {
    case Folder::rule:
        return withoutEvery(name, kFolderSuffixToDrop);
    case Folder::nameUnchanged:
        return name;
    case Folder::fixed:
        return std::string(row.fixedFolder);
    }
    return name;
}

// For parakeetEou160 the name is "parakeet-eou-models-coreml/160ms", and the raw value puts the
// organisation before it. The remote path leaves "/160ms" out, since it names the repository
// itself, so the three parakeetEou cases share one.
Entry makeEntry(const Row &row) {
    Entry entry;
    entry.name = std::string(row.repository);
    if (!row.label.empty())
        entry.name += "/" + std::string(row.label);
    const auto prefix = std::string(kOrganisation) + "/";
    entry.rawValue = prefix + entry.name;
    entry.remotePath = prefix + std::string(row.repository);
    // Left unset rather than set to an empty string, so has_value() tells a case with a subfolder
    // from one at the repository root.
    if (!row.subPath.empty())
        entry.subPath = std::string(row.subPath);
    entry.folderName = folderNameOf(row, entry.name);
    entry.revision = std::string(row.value == Repo::diarizer ? kDiarizerRevision : kDefaultBranch);
    return entry;
}

// Built once, on first use; constant afterwards, so readers on any thread need no lock.
const std::vector<Entry> &entries() {
    static const std::vector<Entry> all = [] {
        std::vector<Entry> built;
        built.reserve(kRows.size());
        for (const auto &row : kRows)
            built.push_back(makeEntry(row));
        return built;
    }();
    return all;
}

// The index is not range-checked; it relies on the Repo holding a declared case.
const Entry &entryOf(Repo repo) {
    return entries()[static_cast<std::size_t>(repo.value())];
}

} // namespace

// A linear, case-sensitive search for the full text, organisation and label included. A remote
// path alone matches only a case without a label, so the one shared by the lseend cases gives
// none.
std::optional<Repo> Repo::fromRawValue(std::string_view rawValue) {
    for (const Repo repo : allCases())
        if (repo.rawValue() == rawValue)
            return repo;
    return std::nullopt;
}

std::span<const Repo> Repo::allCases() {
    // Built from the rows, so it follows the case order, and kept static because a span owns
    // nothing.
    static const std::vector<Repo> all = [] {
        std::vector<Repo> built;
        for (const auto &row : kRows)
            built.emplace_back(row.value);
        return built;
    }();
    return all;
}

const std::string &Repo::rawValue() const {
    return entryOf(*this).rawValue;
}
const std::string &Repo::name() const {
    return entryOf(*this).name;
}
// Cases that differ only in label and subfolder return equal paths, so this cannot serve as a
// unique key; rawValue() can.
const std::string &Repo::remotePath() const {
    return entryOf(*this).remotePath;
}
const std::optional<std::string> &Repo::subPath() const {
    return entryOf(*this).subPath;
}
// May contain "/", as in "ls-eend/ami", so creating it on disk can take more than one level.
const std::string &Repo::folderName() const {
    return entryOf(*this).folderName;
}
const std::string &Repo::revision() const {
    return entryOf(*this).revision;
}

} // namespace sonvale
