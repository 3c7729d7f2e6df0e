#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

// A "tokenizer.json" the NeuTTS tokenizer cannot use.
class NeuTtsTokenizerError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.NeuTtsBpeTokenizer.TokenizerError";

    // "Malformed tokenizer.json: <detail>"
    static NeuTtsTokenizerError malformedTokenizerJson(const std::string &detail);

    const std::string &detail() const noexcept { return detail_; }

private:
    NeuTtsTokenizerError(std::string description, std::string detail);
    std::string detail_;
};

} // namespace sonvale
