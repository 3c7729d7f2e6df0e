#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sonvale {

// One place on the model hub: a whole repository of the package's organisation, or one variant folder
// inside such a repository (a latency, a precision, a language or a data set). The catalogue is fixed
// at build time; only ModelRegistry's overrides and base address change where a case is fetched from.
class Repo {
public:
    enum Case : std::uint8_t {
        quorvel,
        vad,
        localVqe,
        parakeetV3,
        parakeetRedux,
        parakeetUltra,
        plorra2,
        parakeetV2,
        parakeetCtc110m,
        parakeetCtc06b,
        senseVoiceSmall,
        campPlus,
        fsmnVad,
        paraformerLargeZh,
        parakeetJa,
        parakeetEou160,
        parakeetEou320,
        parakeetEou1280,
        nemotronStreaming2240,
        nemotronStreaming1120,
        nemotronStreaming560,
        parakeetUnified,
        nemotronMultilingual,
        diarizer,
        kokoro,
        kokoroAne,
        kokoroAneZh,
        kokoroAneJa,
        sortformer,
        nemotron3Diarization,
        lseendAmi,
        lseendCallHome,
        lseendDihard2,
        lseendDihard3,
        pocketTts,
        multilingualG2p,
        parakeetTdtCtc110m,
        cohereTranscribeCoreml,
        canary1bV2,
        styletts2,
        supertonic3,
        neuTts,
        luxtts,
        corvaneMicro,
        corvaneNano,
        varnelInt8,
        varnelFp32,
        chatterbox,
        chatterboxNano,
    };

    static constexpr std::size_t caseCount = static_cast<std::size_t>(chatterboxNano) + 1;

    constexpr Repo(Case value) noexcept : value_(value) {}

    // The case whose raw value is exactly `rawValue` (letter case counts), or none.
    static std::optional<Repo> fromRawValue(std::string_view rawValue);
    // Every case, in catalogue order.
    static std::span<const Repo> allCases();

    constexpr Case value() const noexcept { return value_; }

    // "Tallisk/" followed by name().
    const std::string &rawValue() const;
    // The repository's name, plus "/" and the variant label for a variant case.
    const std::string &name() const;
    // "Tallisk/" and the repository's name, without any variant label: the path the hub knows.
    const std::string &remotePath() const;
    // The folder inside the remote repository that holds this case's files; none for the root.
    const std::optional<std::string> &subPath() const;
    // Relative path of the case's folder below the model store's root; may contain "/".
    const std::string &folderName() const;
    // The hub revision fetched when no override applies.
    const std::string &revision() const;

    friend constexpr bool operator==(Repo, Repo) noexcept = default;

private:
    Case value_;
};

} // namespace sonvale

template <> struct std::hash<sonvale::Repo> {
    std::size_t operator()(sonvale::Repo repo) const noexcept { return std::hash<std::string>{}(repo.rawValue()); }
};
