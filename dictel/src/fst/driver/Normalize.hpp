#pragma once

#include "lib/FinalMark.hpp"

#include <string>
#include <string_view>

namespace dictel::fst {
class Transducer;
}

namespace dictel::fst::driver {

// The marks that end a sentence in a language's writing.
using FinalMarks = final_mark::Marks;

// Written text to spoken text with one language's grammars. The text is cut into pieces of bounded
// length (sentences, or windows of a very long one), so time grows linearly with the text and memory
// with its longest piece; each piece is normalized on its own and the white space between pieces is
// kept. In a piece the classifier tags the text as tokens, each token is verbalized by the first of
// its serializations the verbalizer accepts, the spoken pieces are joined with `joiner`, blanks are
// squeezed, the optional post-processor rewrites the sentence, the spacing around punctuation is made
// to follow the input, and a final mark of the input ends the output too. A piece the classifier
// rejects comes back unchanged; nothing fails.
std::string normalize(const Transducer &classifier, const Transducer &verbalizer, const Transducer *post,
                      std::string_view text, std::string_view joiner,
                      const FinalMarks &final_marks = final_mark::latin_and_full_width());

} // namespace dictel::fst::driver
