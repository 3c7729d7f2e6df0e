// Meeting transcripts written back as a careful writer would, through the library's C interface and
// through the package facade that masks ordinary words first: both must give the same text.
#include "Sonvale/ITN/TextNormalizer.hpp"
#include "dictel/dictel.h"

#include <gtest/gtest.h>

#include <string>

namespace sonvale {
namespace {

std::string sentenceThroughLibrary(const std::string &text) {
    char *out = nemo_normalize_sentence(text.c_str());
    if (out == nullptr)
        return "<NULL>";
    std::string copy(out);
    nemo_free_string(out);
    return copy;
}

struct Phrase {
    const char *spoken;
    const char *written;
};

const Phrase meetingPhrases[] = {
    // Times after a word that calls for one, for every hour of the clock face.
    {"let's meet at ten thirty tomorrow", "let's meet at 10:30 tomorrow"},
    {"at ten fifteen", "at 10:15"},
    {"at ten forty five", "at 10:45"},
    {"at eleven thirty", "at 11:30"},
    {"call me by twelve forty five", "call me by 12:45"},
    {"the call moved to around one fifteen", "the call moved to around 01:15"},
    {"we start at nine forty", "we start at 09:40"},
    {"from ten thirty to eleven fifteen we review", "from 10:30 to 11:15 we review"},
    {"tomorrow morning ten thirty works", "tomorrow morning 10:30 works"},
    {"we meet at five to nine", "we meet at 08:55"},
    {"it ends at half past five p m", "it ends at 05:30 p.m."},
    {"it starts at five thirty p m", "it starts at 05:30 p.m."},
    {"the bus leaves at ten oh five", "the bus leaves at 10:05"},
    // Ranges and scores are not times.
    {"read pages ten to twenty", "read pages 10 to 20"},
    {"from ten to twelve people came", "from 10 to 12 people came"},
    {"the score was three to two", "the score was 3 to 2"},
    // Years after a word that calls for one.
    {"in twenty twenty we moved", "in 2020 we moved"},
    {"since twenty ten the office grew", "since 2010 the office grew"},
    {"it was founded in nineteen ninety nine", "it was founded in 1999"},
    {"by twenty thirty we want zero waste", "by 2030 we want zero waste"},
    {"in twenty twenty five the plan ends", "in 2025 the plan ends"},
    {"in twenty minutes we break", "in 20 minutes we break"},
    // Money, counts and large numbers written whole.
    {"the budget is five thousand dollars", "the budget is $5000"},
    {"one million two hundred thousand people came", "1200000 people came"},
    {"three billion four hundred million", "3400000000"},
    {"we hired one hundred and twenty three people", "we hired 123 people"},
    {"two thousand and five units shipped", "2005 units shipped"},
    {"twelve people joined and four left", "12 people joined and 4 left"},
    {"revenue grew by seven percent", "revenue grew by 7 %"},
    {"bring a twenty dollar bill", "bring a $20 bill"},
    {"from nine to eleven thirty we meet", "from 9 to 11:30 we meet"},
    // Digit strings and telephone numbers.
    {"the code is one two three four five six", "the code is 123456"},
    {"the room is four one two", "the room is 412"},
    {"call one eight hundred five five five one two one two", "call 1 800-555-1212"},
    {"call me at five five five one two three four", "call me at 555-1234"},
    {"dial two one two five five five one two three four", "dial 212-555-1234"},
    // E-mail and web addresses.
    {"email me at john dot doe at example dot org thanks", "email me at john.doe@example.org thanks"},
    {"send it to anna at example dot com", "send it to anna@example.com"},
    {"the notes are on w w w dot example dot com", "the notes are on www.example.com"},
    // One and second as ordinary words.
    {"no one knows", "no one knows"},
    {"it was a one off", "it was a one off"},
    {"the one we picked is fine", "the one we picked is fine"},
    {"one of us will present", "one of us will present"},
    {"give me a second", "give me a second"},
    {"i will be there in a second", "i will be there in a second"},
    {"she came second in the race", "she came second in the race"},
    {"we need one more chair", "we need one more chair"},
    // Numbers said in pairs, clock readings after their cues, years, ordinary words and country codes.
    {"turn to page one twenty", "turn to page 120"},
    {"the score was three two", "the score was 3-2"},
    {"we meet eleven thirty", "we meet 11:30"},
    {"the time is ten to five", "the time is 04:50"},
    {"at a quarter past five", "at 05:15"},
    {"support is open twenty four seven", "support is open 24/7"},
    {"It was twenty twenty.", "It was 2020."},
    {"one thousand two thousand people", "1000 2000 people"},
    {"one more thing", "one more thing"},
    {"at first we were worried", "at first we were worried"},
    {"call plus four four two zero seven nine four six zero nine five eight", "call +44 207-946-0958"},
    // Plain sentences pass unchanged.
    {"let's get started", "let's get started"},
    {"thanks everyone for joining today", "thanks everyone for joining today"},
    {"can you share your screen?", "can you share your screen?"},
};

TEST(MeetingTranscripts, WrittenAsACarefulWriterWouldThroughLibraryAndFacade) {
    TextNormalizer &normalizer = TextNormalizer::shared();
    normalizer.clearRules();
    for (const Phrase &phrase : meetingPhrases) {
        EXPECT_EQ(sentenceThroughLibrary(phrase.spoken), phrase.written) << phrase.spoken;
        EXPECT_EQ(normalizer.normalizeSentence(phrase.spoken), phrase.written) << phrase.spoken;
    }
}

} // namespace
} // namespace sonvale
