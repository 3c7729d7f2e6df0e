/*
 * Describes a model family in two forms: a compile-time concept for the types that declare one,
 * and a plain value that ordinary functions can take. The template function of() turns the first
 * into the second, so the loading code need not be a template.
 */
#pragma once

#include "Sonvale/Repo.hpp"

#include <concepts>
#include <optional>
#include <string>

namespace sonvale {

// A Parakeet-style model family's description: a type with these static, read-only members.
template <typename Config>
concept ParakeetLanguageModelConfig = requires {
    { Config::blankId } -> std::convertible_to<int>;
    { Config::repo } -> std::convertible_to<Repo>;
    { Config::displayName } -> std::convertible_to<std::string>;
    { Config::loggerCategory } -> std::convertible_to<std::string>;
    { Config::preprocessorFileName } -> std::convertible_to<std::string>;
    { Config::encoderFileName } -> std::convertible_to<std::string>;
    { Config::decoderFileName } -> std::convertible_to<std::string>;
    { Config::vocabularyFileName } -> std::convertible_to<std::string>;
    { Config::jointFileName } -> std::convertible_to<std::optional<std::string>>;
    { Config::supportsInt8Encoder } -> std::convertible_to<bool>;
    { Config::fp32EncoderFileName } -> std::convertible_to<std::optional<std::string>>;
};

// The same description as a value, which the non-generic loader works from.
struct ParakeetModelFamily {
    // Handed on unchanged to the loaded model set.
    int blankId;
    Repo repo;
    std::string displayName;
    std::string loggerCategory;
    std::string preprocessorFileName;
    // The int8 encoder when the family offers a choice.
    std::string encoderFileName;
    std::string decoderFileName;
    std::string vocabularyFileName;
    // Empty for a family without a joint model. When it is set, loading fails if that model is
    // missing.
    std::optional<std::string> jointFileName;
    // When false, encoderFileName is used whatever precision the caller asks for.
    bool supportsInt8Encoder;
    // Read only when supportsInt8Encoder is true; if it is empty then, encoderFileName stands in
    // for it.
    std::optional<std::string> fp32EncoderFileName;

    // The values are matched to the fields by position, so a new or moved field must change here
    // too; two swapped file names would still compile. The explicit conversions let a family
    // declare its texts as character pointers.
    template <ParakeetLanguageModelConfig Config> static ParakeetModelFamily of() {
        return {Config::blankId,
                Config::repo,
                std::string(Config::displayName),
                std::string(Config::loggerCategory),
                std::string(Config::preprocessorFileName),
                std::string(Config::encoderFileName),
                std::string(Config::decoderFileName),
                std::string(Config::vocabularyFileName),
                std::optional<std::string>(Config::jointFileName),
                Config::supportsInt8Encoder,
                std::optional<std::string>(Config::fp32EncoderFileName)};
    }
};

} // namespace sonvale
