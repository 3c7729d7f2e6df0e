/*
 * Gives each model family its own type over the shared model set. The static functions put the
 * family's description in front of the arguments and forward to the base class functions of the
 * same name, which they hide. Results that are model sets are wrapped back into this type, so that
 * sets of two families cannot be mixed up by accident.
 */
#pragma once

#include "Sonvale/ASR/Parakeet/ParakeetModelSet.hpp"

namespace sonvale {

// A loaded model set of the family that `Config` describes (its repository, file names, display name
// and blank id). All work happens in ParakeetModelSet; this type only names the family.
template <ParakeetLanguageModelConfig Config> class ParakeetLanguageModels : public ParakeetModelSet {
public:
    using ParakeetModelSet::ParakeetModelSet;

    // The folder must be the repository's own folder inside a store, because the base class hands
    // its parent to the hub.
    static ParakeetLanguageModels load(const std::filesystem::path &from, bool useInt8Encoder = true,
                                       const std::optional<Configuration> &configuration = std::nullopt,
                                       const DownloadProgressHandler &progressHandler = {}) {
        return ParakeetLanguageModels(
            ParakeetModelSet::load(family(), from, useInt8Encoder, configuration, progressHandler));
    }
    // Asking for both encoders matters only to a family that offers a choice.
    static std::filesystem::path download(const std::optional<std::filesystem::path> &to = std::nullopt,
                                          bool useInt8Encoder = true, bool downloadBothEncoders = false,
                                          bool force = false, const DownloadProgressHandler &progressHandler = {}) {
        return ParakeetModelSet::download(family(), to, useInt8Encoder, downloadBothEncoders, force, progressHandler);
    }
    // Offers neither a forced download nor the second encoder; call download first for those.
    static ParakeetLanguageModels downloadAndLoad(const std::optional<std::filesystem::path> &to = std::nullopt,
                                                  bool useInt8Encoder = true,
                                                  const std::optional<Configuration> &configuration = std::nullopt,
                                                  const DownloadProgressHandler &progressHandler = {}) {
        return ParakeetLanguageModels(
            ParakeetModelSet::downloadAndLoad(family(), to, useInt8Encoder, configuration, progressHandler));
    }
    // Either encoder counts as present, so true does not tell which precision is there.
    static bool modelsExist(const std::filesystem::path &folder) noexcept {
        return ParakeetModelSet::modelsExist(family(), folder);
    }
    static std::filesystem::path defaultCacheDirectory() { return ParakeetModelSet::defaultCacheDirectory(family()); }

private:
    // Takes over a loaded base set. This class adds no data of its own, so nothing else needs
    // setting.
    explicit ParakeetLanguageModels(ParakeetModelSet loaded) : ParakeetModelSet(std::move(loaded)) {}
    static ParakeetModelFamily family() { return ParakeetModelFamily::of<Config>(); }
};

} // namespace sonvale
