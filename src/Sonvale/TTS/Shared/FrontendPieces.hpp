#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// Long text cut into pieces of a few sentences, so that a front end that prepares all of a text before
// speaking it (normalizes it, turns it into phonemes) can check for cancellation between the pieces.
namespace sonvale::FrontendPieces {

// About two chunks of speech: normalizing a piece this long takes a small part of the time its synthesis
// does.
inline constexpr std::size_t kDefaultTargetBytes = 1000;

// The size the front ends cut a long text at: kDefaultTargetBytes until set. A piece never changes how a
// text reads, so a size past a text's length (which reads it whole) serves to check that it does not.
std::size_t targetBytes();
void setTargetBytes(std::size_t bytes);

// The pieces of `text`, in order; joined they give the text back. A piece grows to at least `targetBytes`
// and then ends at the next line end or after the next sentence mark (. ! ? or …) followed by white
// space, the white space included, where nothing is read across the cut: not after the point of a title,
// an initial, a roman numeral or an abbreviation written with points ("Dr.", "J.", "II.", "a.m."), nor
// before a word in small letters, a number, or white space other than ASCII blanks (a line separator, a
// no-break space), which counts as a blank between words but never starts a piece. A piece that reaches
// four times `targetBytes` without such a place also ends before a word in small letters that follows
// another one (of two letters or more, no title) and no number follows within three such words (a label
// is read with the number after it: "hotline is 1300 1999"): no reading joins two such words. A shorter text, or
// one without any such place, is one piece; an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, std::size_t targetBytes);

} // namespace sonvale::FrontendPieces
