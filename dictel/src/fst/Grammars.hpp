#pragma once

#include "fst/GrammarId.hpp"

#include <span>

namespace dictel::fst {

class Transducer;

// The bundled grammar, decoded on first use: when several threads ask at once, one decodes and the
// others wait for it. It then lives, read-only, until the process ends.
const Transducer &grammar(GrammarId id);

// The gzip member of a grammar as it lies in the program's data.
std::span<const unsigned char> embedded_member(GrammarId id);

// How many times the grammar has been decoded in this process (0 or 1): for tests.
unsigned decode_count(GrammarId id);

// A named bundled grammar, such as `en::CLASSIFY`.
struct LazyGrammar {
    GrammarId id;
    const Transducer &get() const { return grammar(id); }
};

namespace de {
inline constexpr LazyGrammar CLASSIFY{GrammarId::de_classify};
inline constexpr LazyGrammar VERBALIZE{GrammarId::de_verbalize};
} // namespace de
namespace en {
inline constexpr LazyGrammar CLASSIFY{GrammarId::en_classify};
inline constexpr LazyGrammar VERBALIZE{GrammarId::en_verbalize};
inline constexpr LazyGrammar POST{GrammarId::en_post};
} // namespace en
namespace es {
inline constexpr LazyGrammar CLASSIFY{GrammarId::es_classify};
inline constexpr LazyGrammar VERBALIZE{GrammarId::es_verbalize};
} // namespace es
namespace fr {
inline constexpr LazyGrammar CLASSIFY{GrammarId::fr_classify};
inline constexpr LazyGrammar VERBALIZE{GrammarId::fr_verbalize};
} // namespace fr
namespace hi {
inline constexpr LazyGrammar CLASSIFY{GrammarId::hi_classify};
inline constexpr LazyGrammar VERBALIZE{GrammarId::hi_verbalize};
inline constexpr LazyGrammar POST{GrammarId::hi_post};
} // namespace hi
namespace ja {
inline constexpr LazyGrammar CLASSIFY{GrammarId::ja_classify};
inline constexpr LazyGrammar VERBALIZE{GrammarId::ja_verbalize};
} // namespace ja
namespace zh {
inline constexpr LazyGrammar CLASSIFY{GrammarId::zh_classify};
inline constexpr LazyGrammar VERBALIZE{GrammarId::zh_verbalize};
} // namespace zh

} // namespace dictel::fst
