#pragma once

#include "support/PocketTtsFixtures.hpp"

#include <string>

namespace sonvale::testing {

// A small unigram vocabulary that a general SentencePiece reader loads too: the unknown and control
// pieces, all byte pieces, single letters and common English fragments with distinct scores, and a
// few accented letters, all in composed form (a general reader does not match a decomposed piece
// against composed text). Digits, punctuation and other scripts have no piece and fall back to bytes.
inline std::string referenceTokenizerModel() {
    using Type = SentencePieceModelFile::PieceType;
    SentencePieceModelFile file;
    file.piece("<unk>", 0.0f, Type::unknown).piece("<s>", 0.0f, Type::control).piece("</s>", 0.0f, Type::control);
    file.bytePieces(0.0f);
    const char *fragments[] = {"\u2581",   "\u2581t",  "\u2581the",
                               "\u2581a",  "\u2581an", "\u2581and",
                               "th",       "he",       "in",
                               "ing",      "er",       "re",
                               "on",       "at",       "en",
                               "ed",       "es",       "st",
                               "an",       "or",       "te",
                               "ti",       "ion",      "\u2581of",
                               "\u2581to", "\u2581in", "ou",
                               "it",       "is",       "\u00E9",
                               "\u00FC",   "\u00E0",   "\u2581\u00E9t\u00E9",
                               "\u00E9t"};
    int rank = 0;
    for (const char *fragment : fragments)
        file.piece(fragment, -2.0f - static_cast<float>((rank++ * 37) % 101) / 16.0f);
    for (char letter = 'a'; letter <= 'z'; ++letter)
        file.piece(std::string(1, letter), -6.0f - static_cast<float>((letter * 13) % 29) / 8.0f);
    file.identityUnigramSettings();
    return file.bytes();
}

} // namespace sonvale::testing
