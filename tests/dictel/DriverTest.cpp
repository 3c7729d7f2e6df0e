#include "GrammarFixtures.hpp"
#include "fst/Transducer.hpp"
#include "fst/driver/Normalize.hpp"
#include "fst/driver/PostProcessPunct.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dictel::test {
namespace {

using fst::driver::normalize;
using fst::driver::post_process_punct;

TEST(PostProcessPunct, SpacingAroundPunctuationFollowsTheInput) {
    struct Case {
        std::string input, normalized, want;
    };
    const Case cases[] = {
        {"Hello , world", "Hello, world", "Hello , world"},
        {"(a)", "( a )", "(a)"},
        {"a-b", "a - b", "a-b"},
        {"x ( y )", "x (y)", "x ( y )"},
        {"``quoted''", "\"quoted''", "\"quoted''"},
        {"say ``hi", "say \" hi", "say \"hi"}, // a pair of graves stands for a quote
        {"a - b", "a - b", "a - b"},
        {"no marks", "no  marks", "no marks"}, // blank runs are squeezed, nothing trimmed
        {"1:2 and 3 : 4", "one : two and three:four", "one:two and three : four"},
        {"a.", "a", "a"}, // a mark the output lacks changes nothing
        {"é-ü", "é - ü", "é-ü"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(post_process_punct(c.input, c.normalized), c.want) << c.input << " | " << c.normalized;
}

// Hand-made grammars for "I have 2 apples." in the shape the real ones take.
struct SentenceGrammars {
    std::unique_ptr<fst::Transducer> classifier = loaded(string_map({
        {"I have 2 apples.", R"(tokens { name: "I" } tokens { name: "have" } tokens { cardinal { integer: "two" } } )"
                             R"(tokens { name: "apples" } tokens { name: "." })"},
        {"x", R"(tokens { name: "x" } tokens { name: "gone" } tokens { name: "y" })"},
        {"  ", R"(tokens { name: " " })"},
        {"odd", "@@@"},
        {"neg", R"(tokens { money { negative: "true" currency: "dollars" integer: "five" } })"},
    }));
    std::unique_ptr<fst::Transducer> verbalizer = loaded(string_map({
        {R"( tokens { name: "I"  } )", "I"},
        {R"( tokens { name: "have"  } )", "have"},
        {R"( tokens {  cardinal { integer: "two"  }  } )", "two"},
        {R"( tokens { name: "apples"  } )", "apples"},
        {R"( tokens { name: "."  } )", "."},
        {R"( tokens { name: "x"  } )", "x"},
        {R"( tokens { name: "y"  } )", "  y  "},
        {R"( tokens { name: " "  } )", " "},
        // Only the fourth order of the money record is known to the verbalizer.
        {R"( tokens {  money { currency: "dollars" integer: "five" negative: "true"  }  } )", "minus five dollars"},
    }));
};

TEST(GrammarNormalization, ClassifiesVerbalizesJoinsAndTidies) {
    const SentenceGrammars g;
    struct Case {
        const char *text;
        const char *joiner;
        std::string want;
    };
    const Case cases[] = {
        {"I have 2 apples.", " ", "I have two apples."},
        {"I have 2 apples.", "", "Ihavetwoapples."},
        {"x", " ", "x y"},                     // a token no candidate verbalizes vanishes; blanks squeezed
        {"neg", " ", "minus five dollars"},    // tried order by order until one is accepted
        {"  ", " ", ""},                       // white space only: nothing left after trimming
        {"odd", " ", ""},                      // nothing parsable: no tokens
        {" I\thave 3  ", " ", " I\thave 3  "}, // rejected by the classifier: byte for byte
        {"", " ", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(normalize(*g.classifier, *g.verbalizer, nullptr, c.text, c.joiner), c.want) << c.text;
}

TEST(GrammarNormalization, PostProcessorRewritesWhatItAccepts) {
    const SentenceGrammars g;
    const auto post = loaded(string_map({{"I have two apples .", "I own two apples ."}}));
    EXPECT_EQ(normalize(*g.classifier, *g.verbalizer, post.get(), "I have 2 apples.", " "), "I own two apples.");
    // Rejected by the post-processor: the text before it stays.
    EXPECT_EQ(normalize(*g.classifier, *g.verbalizer, post.get(), "x", " "), "x y");
}

} // namespace
} // namespace dictel::test
