#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Small grapheme-to-phoneme models whose chosen weights make their behaviour observable, written with
// the feature names, element types and flexible shapes the engines feed.
namespace sonvale::g2pstandins {

// Writes "g2p_vocab.json", "G2PEncoder.mlmodelc" and "G2PDecoder.mlmodelc" into `folder`. The
// vocabulary maps the letters a…z to the ids 4…29 and gives each letter a phoneme; the encoder emits the
// one-hot rows of its input ids and the decoder, at sequence length m, scores the phoneme of the input's
// grapheme at position m highest (the end id for the closing end id), so a word of lower-case letters
// comes out as its letters' phonemes.
void writeEnglishStandIns(const std::filesystem::path &folder);
// The phonemes the English stand-ins give for a word of lower-case letters a…z.
std::vector<std::string> englishStandInPhonemes(std::string_view word);
// The same joined into one phoneme string, as a front end writes a word.
std::string englishStandInTranscription(std::string_view word);
// A word of `letters` lower-case letters, a…z over and over: long words whose every letter shows.
std::string alphabetWord(std::size_t letters);

// Writes "MultilingualG2PEncoder.mlmodelc" and "MultilingualG2PDecoder.mlmodelc" into `folder`. The
// encoder emits the one-hot rows of its byte tokens (masked by the attention mask); the decoder echoes
// the tokens that follow a tag of `tagLength` bytes ("<fra>: " and the other three-letter codes are
// seven) and then the end token, so a French word comes back as its own characters.
void writeMultilingualStandIns(const std::filesystem::path &folder, std::int64_t tagLength = 7);

} // namespace sonvale::g2pstandins
