// The Mandarin verbalizer: class records already hold spoken words; the sign is "负", a decimal's parts
// are joined by "点" and a fraction is spoken denominator first, "四分之三".
#include "MandarinGrammars.hpp"

#include "toolkit/UnspacedNumbers.hpp"

namespace dictel::grammars::zh {

Fst build_verbalizer(const std::filesystem::path &) {
    return unspaced::verbalizer("负", "点", "分之");
}

} // namespace dictel::grammars::zh
