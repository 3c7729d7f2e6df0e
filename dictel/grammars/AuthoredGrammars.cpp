#include "AuthoredGrammars.hpp"

#include "en/EnglishGrammars.hpp"

namespace dictel::grammars {

std::vector<GrammarSource> authored_grammars() {
    using fst::GrammarId;
    return {{GrammarId::en_classify, en::build_classifier},
            {GrammarId::en_verbalize, en::build_verbalizer},
            {GrammarId::en_post, en::build_post_processor}};
}

} // namespace dictel::grammars
