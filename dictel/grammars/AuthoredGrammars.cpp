#include "AuthoredGrammars.hpp"

#include "en/EnglishGrammars.hpp"
#include "es/SpanishGrammars.hpp"
#include "ja/JapaneseGrammars.hpp"
#include "zh/MandarinGrammars.hpp"

namespace dictel::grammars {

std::vector<GrammarSource> authored_grammars() {
    using fst::GrammarId;
    return {{GrammarId::en_classify, en::build_classifier},
            {GrammarId::en_verbalize, en::build_verbalizer},
            {GrammarId::en_post, en::build_post_processor},
            {GrammarId::es_classify, es::build_classifier},
            {GrammarId::es_verbalize, es::build_verbalizer},
            {GrammarId::ja_classify, ja::build_classifier},
            {GrammarId::ja_verbalize, ja::build_verbalizer},
            {GrammarId::zh_classify, zh::build_classifier},
            {GrammarId::zh_verbalize, zh::build_verbalizer}};
}

} // namespace dictel::grammars
