/*
 * Encodes a context and its options into fixed-size, zero-padded identifier arrays for the model.
 * The constructor checks the texts, sizes the arrays and then fills them, noting what had to be
 * cut.
 */
#include "Sonvale/Decision/Quorvel/QuorvelInput.hpp"

#include "Sonvale/Decision/Quorvel/QuorvelError.hpp"
#include "Sonvale/Decision/Quorvel/QuorvelManager.hpp"

#include <algorithm>

namespace sonvale {
namespace {

// Writes the identifiers of the first `limit` bytes of `text` from `destination`; true when the text
// had more bytes than that.
bool encodeBytes(const std::string &text, std::size_t limit, std::int32_t *destination) {
    const auto kept = std::min(text.size(), limit);
    // Going through unsigned char keeps bytes from 0x80 up positive where char is signed: 0xC3
    // becomes 196. Identifiers thus run from 1 to 256 and never collide with the padding 0.
    for (std::size_t i = 0; i < kept; ++i)
        destination[i] = static_cast<std::int32_t>(static_cast<unsigned char>(text[i])) + 1;
    return text.size() > limit;
}

} // namespace

QuorvelInput::QuorvelInput(const std::string &context, const std::vector<std::string> &options) {
    if (context.empty())
        throw QuorvelError::emptyContext();
    const auto optionCount = static_cast<long long>(options.size());
    if (optionCount < 2 || optionCount > QuorvelManager::maximumOptions)
        throw QuorvelError::invalidOptionCount(optionCount);

    // The zeros written here are the padding, since encodeBytes leaves the slots behind a short
    // text untouched.
    contextIds.assign(QuorvelManager::contextByteLimit, 0);
    optionIds.assign(QuorvelManager::maximumOptions * QuorvelManager::optionByteLimit, 0);
    optionMask.assign(QuorvelManager::maximumOptions, 0);

    contextWasTruncated = encodeBytes(context, QuorvelManager::contextByteLimit, contextIds.data());
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].empty())
            throw QuorvelError::emptyOption(static_cast<long long>(i));
        // Each option has its own block of 96 identifiers; option 2 starts at 192.
        if (encodeBytes(options[i], QuorvelManager::optionByteLimit,
                        optionIds.data() + i * QuorvelManager::optionByteLimit))
            truncatedOptionIndices.push_back(static_cast<long long>(i));
        optionMask[i] = 1;
    }
}

} // namespace sonvale
