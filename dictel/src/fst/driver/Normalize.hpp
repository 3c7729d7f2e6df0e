#pragma once

#include <string>
#include <string_view>

namespace dictel::fst {
class Transducer;
}

namespace dictel::fst::driver {

// Written text to spoken text with one language's grammars: the classifier tags the text as tokens,
// each token is verbalized by the first of its serializations the verbalizer accepts, the spoken
// pieces are joined with `joiner`, blanks are squeezed, the optional post-processor rewrites the
// sentence, and the spacing around punctuation is made to follow the input. A text the classifier
// rejects comes back unchanged; nothing fails.
std::string normalize(const Transducer &classifier, const Transducer &verbalizer, const Transducer *post,
                      std::string_view text, std::string_view joiner);

} // namespace dictel::fst::driver
