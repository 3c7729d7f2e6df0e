// The English post-processor: fixes what no single token can. The article before a spoken number
// follows its sound: "a eight" becomes "an eight", "A eleven" "An eleven".
#include "EnglishGrammars.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/Rewrite.hpp"

#include <vector>

namespace dictel::grammars::en {

Fst build_post_processor(const std::filesystem::path &) {
    const Fst article = union_of(std::vector<Fst>{cross("a", "an"), cross("A", "An")});
    const Fst word_start = union_of(
        std::vector<Fst>{beginning_of_text(), blank(),
                         characters({{'(', '('}, {'[', '['}, {'{', '{'}, {'"', '"'}, {'\'', '\''}, {'`', '`'}})});
    const Fst vowel_number = union_of(std::vector<Fst>{accept("eight"), accept("eleven")});
    const Fst right = concat(std::vector<Fst>{accept(" "), vowel_number});
    return optimize(rewrite(article, word_start, right));
}

} // namespace dictel::grammars::en
