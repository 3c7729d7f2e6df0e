// The Japanese verbalizer: class records already hold kanji numerals; the sign is "マイナス", a
// decimal's parts are joined by "点" and a fraction is spoken denominator first, "四分の三".
#include "JapaneseGrammars.hpp"

#include "toolkit/UnspacedNumbers.hpp"

namespace dictel::grammars::ja {

Fst build_verbalizer(const std::filesystem::path &) {
    return unspaced::verbalizer("マイナス", "点", "分の");
}

} // namespace dictel::grammars::ja
