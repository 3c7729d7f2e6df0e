#pragma once

#include "Fst.hpp"

namespace dictel::grammars {

// An obligatory context-dependent rewrite applied left to right: wherever the input side of `change`
// occurs after `left` and before `right`, it is replaced by the output of `change`; the rest of the
// text passes through unchanged. Matches are taken from the left; a match that starts inside one just
// rewritten is skipped. The right context is read in the original text, the left context in the text
// as rewritten so far. Contexts are acceptors; `left` may start with kBeginningOfText and `right` may
// end with kEndOfText to tie the rule to the text's ends. The result reads and writes bytes only.
Fst rewrite(const Fst &change, const Fst &left, const Fst &right);

// Convenience: every context empty.
Fst rewrite_everywhere(const Fst &change);

// Acceptors of one boundary label, for contexts.
Fst beginning_of_text();
Fst end_of_text();

} // namespace dictel::grammars
