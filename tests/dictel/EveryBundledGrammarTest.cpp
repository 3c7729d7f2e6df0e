// All sixteen bundled grammars at once: each decodes and does its part for its language: the
// classifier finds a number in a sentence, the verbalizer speaks every token the classifier writes for
// sentences holding the language's classes, and the post-processors take any text. A grammar that
// accepts nothing fails every one of these.
#include "dictel/dictel.h"
#include "dictel/grammars/RandomText.hpp"
#include "fst/Engine.hpp"
#include "fst/Grammars.hpp"
#include "fst/Transducer.hpp"
#include "fst/driver/Permute.hpp"
#include "fst/driver/TagParser.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace dictel::test {
namespace {
namespace every_bundled_grammar_test {

// One row of the table that drives two tests. Both grammars must belong to the language named by
// code, because the classifier test compares its result with what the C interface says for that
// same code.
struct Language {
    const char *code;
    fst::LazyGrammar classifier, verbalizer;
    const char *with_number;             // a sentence the classifier must change
    std::vector<const char *> sentences; // sentences with the language's classes, for the verbalizer
};

// Seven languages with a classifier and a verbalizer each make fourteen grammars. The two
// post-processors, English and Hindi, have no row here and get their own test at the end.
std::vector<Language> languages() {
    namespace f = fst;
    return {
        {"de",
         f::de::CLASSIFY,
         f::de::VERBALIZE,
         "Ich habe 2 Äpfel.",
         {"Am 5. März 2024 um 14:30 Uhr zahlte ich 2,50 € für 3 kg, -7 und 1/2.", "Der 3. Platz, 1.000.000 und 0,5."}},
        {"en",
         f::en::CLASSIFY,
         f::en::VERBALIZE,
         "I have 2 apples.",
         {"On Jan 5, 2024 at 2:30 pm I paid $3.50 for 2.5 kg.", "Call +1 555 123 4567 or mail a@b.com, the 3rd, 1/2."}},
        {"es",
         f::es::CLASSIFY,
         f::es::VERBALIZE,
         "Tengo 2 manzanas.",
         {"El 5 de marzo de 2024 a las 14:30 pagué 2,50 € por 3 kg.",
          "Llama al +34 612 34 56 78 o a info@ejemplo.es, 1/2."}},
        {"fr",
         f::fr::CLASSIFY,
         f::fr::VERBALIZE,
         "J'ai 21 ans.",
         {"Le 5 mars 2024 à 14h30 j'ai payé 2,50 € pour 3 kg.", "Le 1er, 1/2 et -7,5."}},
        {"hi",
         f::hi::CLASSIFY,
         f::hi::VERBALIZE,
         "मेरे पास 3 सेब हैं।",
         {"मैंने 5 मार्च 2024 को सुबह 7 बजे ₹2.50 और 3 kg के लिए 1/2 दिए।",
          "संपर्क: +91 98765 43210 या info@example.com, 5वाँ, -3.14।"}},
        {"ja",
         f::ja::CLASSIFY,
         f::ja::VERBALIZE,
         "りんごが3個あります。",
         {"2024年3月5日14時30分に3個買った。", "第1回、1/2、-3.5。"}},
        {"zh",
         f::zh::CLASSIFY,
         f::zh::VERBALIZE,
         "我有3个苹果。",
         {"2024年3月5日14:30我花了5元买了3千克苹果。", "第1名，1/2，-3.5。"}},
    };
}

// Runs the whole path through the C interface. A null answer becomes an empty string, so a failed
// call shows up as a wrong text in the comparison.
std::string normalized(const std::string &text, const char *language) {
    char *out = nemo_tn_fst(text.c_str(), language);
    std::string words = out ? out : "";
    // The words are copied before this call, since the buffer may not be read once it is released.
    nemo_free_string(out);
    return words;
}

TEST(EveryBundledGrammar, DecodesToMoreThanAnEmptyTransducer) {
    // Walks the ids by number from 0 to grammar_count - 1, so a newly bundled grammar is covered
    // without editing this test.
    for (std::size_t i = 0; i < fst::grammar_count; ++i) {
        const auto id = static_cast<fst::GrammarId>(i);
        EXPECT_GT(fst::grammar(id).num_states(), 1) << fst::grammar_file_name(id);
        EXPECT_GT(fst::grammar(id).num_arcs(), 0) << fst::grammar_file_name(id);
    }
}

TEST(EveryBundledGrammar, EachClassifierChangesASentenceWithANumber) {
    for (const Language &language : languages()) {
        const auto tagged = fst::engine::apply(language.classifier.get(), language.with_number);
        // A failed ASSERT leaves the whole test, so the languages after this one are not tried. It
        // also guards the dereference of the result below.
        ASSERT_TRUE(tagged) << language.code;
        // At least one token is a class record, not a plain word.
        fst::driver::TagParser parser(*tagged);
        // Each top-level field is a token whose value is a list of fields. A plain word is a field
        // called "name", so any other field name shows that the classifier recognized a class.
        // std::get throws if a token holds a text instead of a list.
        bool has_record = false;
        for (const auto &token : parser.fields())
            for (const auto &field : std::get<std::vector<fst::driver::Field>>(token.value))
                has_record = has_record || field.name != "name";
        EXPECT_TRUE(has_record) << language.code << ": " << *tagged;
        // Tagging alone is not enough: the text that comes out of the C interface must differ from
        // the input as well.
        EXPECT_NE(normalized(language.with_number, language.code), language.with_number) << language.code;
    }
}

TEST(EveryBundledGrammar, EachVerbalizerSpeaksEveryTokenItsClassifierWrites) {
    for (const Language &language : languages())
        for (const char *sentence : language.sentences) {
            const auto tagged = fst::engine::apply(language.classifier.get(), sentence);
            ASSERT_TRUE(tagged) << language.code << ": " << sentence;
            fst::driver::TagParser parser(*tagged);
            for (const auto &token : parser.fields()) {
                // A verbalizer may accept a token's fields in one order only, so the candidates
                // are tried in turn and the first accepted one settles it. Plain words go through
                // the same check as class records.
                bool spoken = false;
                for (const std::string &candidate : fst::driver::permute({token}))
                    if (fst::engine::apply(language.verbalizer.get(), candidate)) {
                        spoken = true;
                        break;
                    }
                // The first candidate keeps the order the classifier wrote, so the message shows
                // the token as it was tagged.
                EXPECT_TRUE(spoken) << language.code << ": " << sentence << ": " << fst::driver::permute({token})[0];
            }
        }
}

TEST(EveryBundledGrammar, BothPostProcessorsAcceptAnyText) {
    std::vector<std::string> pieces = common_text_pieces();
    // Adds Devanagari marks and letters, a double blank and a blank before a full stop to the
    // common pieces, so both grammars also meet text outside their own language.
    pieces.insert(pieces.end(), {"।", "॥", "\u095b", "सेब", "  ", "three ."});
    // The fixed seed gives the same generator sequence on each run, and the failing text is
    // printed, so a failure can be repeated.
    std::mt19937 random(80);
    for (int i = 0; i < 2000; ++i) {
        const std::string text = random_text(random, pieces);
        EXPECT_TRUE(fst::engine::apply(fst::en::POST.get(), text)) << text;
        EXPECT_TRUE(fst::engine::apply(fst::hi::POST.get(), text)) << text;
    }
}

} // namespace every_bundled_grammar_test
} // namespace
} // namespace dictel::test
