/*
 * Tests tokenizer pieces for a leading word-start mark and strips it. Only one mark is removed, so
 * a piece with two leading spaces keeps the second.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordBoundary.hpp"

namespace sonvale {
namespace {

constexpr std::string_view kBoundaryMark = "\u2581";

} // namespace

bool isWordBoundary(std::string_view piece) {
    return piece.starts_with(kBoundaryMark) || piece.starts_with(' ');
}

std::string stripWordBoundaryPrefix(std::string_view piece) {
    if (piece.starts_with(kBoundaryMark))
        return std::string(piece.substr(kBoundaryMark.size()));
    if (piece.starts_with(' '))
        return std::string(piece.substr(1));
    return std::string(piece);
}

} // namespace sonvale
