#include "AuthoredGrammars.hpp"

#include "en/EnglishGrammars.hpp"
#include "es/SpanishGrammars.hpp"
#include "hi/HindiGrammars.hpp"

namespace dictel::grammars {

std::vector<GrammarSource> authored_grammars() {
    using fst::GrammarId;
    return {{GrammarId::en_classify, en::build_classifier},
            {GrammarId::en_verbalize, en::build_verbalizer},
            {GrammarId::en_post, en::build_post_processor},
            {GrammarId::es_classify, es::build_classifier},
            {GrammarId::es_verbalize, es::build_verbalizer},
            {GrammarId::hi_classify, hi::build_classifier},
            {GrammarId::hi_verbalize, hi::build_verbalizer},
            {GrammarId::hi_post, hi::build_post_processor}};
}

} // namespace dictel::grammars
