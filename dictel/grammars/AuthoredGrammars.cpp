#include "AuthoredGrammars.hpp"

#include "en/EnglishGrammars.hpp"
#include "es/SpanishGrammars.hpp"

namespace dictel::grammars {

std::vector<GrammarSource> authored_grammars() {
    using fst::GrammarId;
    return {{GrammarId::en_classify, en::build_classifier},
            {GrammarId::en_verbalize, en::build_verbalizer},
            {GrammarId::en_post, en::build_post_processor},
            {GrammarId::es_classify, es::build_classifier},
            {GrammarId::es_verbalize, es::build_verbalizer}};
}

} // namespace dictel::grammars
