// Ten thousand random texts per language through the Mandarin and Japanese classifiers and verbalizers.
#include "dictel/grammars/zh_ja/RandomUnspacedText.hpp"

namespace dictel::test {
namespace {

TEST(UnspacedGrammarsAtLength, TenThousandTextsPerLanguageAcceptedWithoutAddedBlanks) {
    expect_random_texts_spoken_without_added_blanks(10000);
}

} // namespace
} // namespace dictel::test
