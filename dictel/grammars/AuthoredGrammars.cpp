/*
 * Pairs grammar ids with the functions that build them; the functions are listed, not called, so
 * making the table builds no grammar.
 */
#include "AuthoredGrammars.hpp"

#include "de/GermanGrammars.hpp"
#include "en/EnglishGrammars.hpp"
#include "es/SpanishGrammars.hpp"
#include "fr/FrenchGrammars.hpp"
#include "hi/HindiGrammars.hpp"
#include "ja/JapaneseGrammars.hpp"
#include "zh/MandarinGrammars.hpp"

namespace dictel::grammars {

std::vector<GrammarSource> authored_grammars() {
    using fst::GrammarId;
    // Each language has a classifier and a verbalizer, while only English and Hindi add a
    // post-processor. A new grammar needs its header included above and a row here whose id
    // matches the builder's role, since a swapped pair would still compile.
    return {{GrammarId::de_classify, de::build_classifier},
            {GrammarId::de_verbalize, de::build_verbalizer},
            {GrammarId::en_classify, en::build_classifier},
            {GrammarId::en_verbalize, en::build_verbalizer},
            {GrammarId::en_post, en::build_post_processor},
            {GrammarId::es_classify, es::build_classifier},
            {GrammarId::es_verbalize, es::build_verbalizer},
            {GrammarId::fr_classify, fr::build_classifier},
            {GrammarId::fr_verbalize, fr::build_verbalizer},
            {GrammarId::hi_classify, hi::build_classifier},
            {GrammarId::hi_verbalize, hi::build_verbalizer},
            {GrammarId::hi_post, hi::build_post_processor},
            {GrammarId::ja_classify, ja::build_classifier},
            {GrammarId::ja_verbalize, ja::build_verbalizer},
            {GrammarId::zh_classify, zh::build_classifier},
            {GrammarId::zh_verbalize, zh::build_verbalizer}};
}

} // namespace dictel::grammars
