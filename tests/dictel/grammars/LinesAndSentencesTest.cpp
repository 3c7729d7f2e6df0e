// Everyday lines of each language through the grammars and the English rule engine: line breaks, tabs
// and blank lines stay where they were, every sentence keeps its final mark, also after an abbreviation
// that carries its own point, what lies around them is read as elsewhere, and abbreviations and roman
// numerals are read by the words beside them.
#include "dictel/grammars/NothingLost.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dictel::test {
namespace {

// A text and what must be said for it, shared by both tests. Texts hold several sentences or lines
// where the boundary matters, so that a reading on one side can be seen not to disturb the other.
struct Row {
    // Language code handed to the normalizer with the text. The same spelling can be read
    // differently under another code: "XIV" after a king's name is "the fourteenth" in English,
    // "der Vierzehnte" in German and "quatorze" in French.
    const char *language;
    // Given to the normalizer as it stands, with tabs, carriage returns and blanks in a row
    // written out, since they are part of what is tested.
    const char *text;
    // The whole answer, compared exactly, so a lost tab, a changed line break or a doubled point
    // fails the row. Where it equals the text, the row checks that plain sentences come through
    // unchanged.
    const char *said;
};

// The point of an abbreviation may also be the end of the sentence, and then exactly one point
// must remain: "10 a.m. Then go." gives "ten AM. Then go.", while "Dr. Smith" becomes "doctor
// Smith" with none. A closing quote or bracket after the abbreviation counts as an end too, so
// "(10 a.m.)" gives "(ten AM.)". A line break ends a reading as well: "15 in." is fifteen inches
// on its own line.
TEST(LinesAndSentences, EveryLanguageKeepsLineBreaksAndSentenceEnds) {
    const Row rows[] = {
        {"en", "Hello there.\nHow are you?", "Hello there.\nHow are you?"},
        {"en", "Hello there.\tHow are you?", "Hello there.\tHow are you?"},
        // Tabs and blanks in a row stay between plain words; where a reading may join two words they are one blank.
        {"en", "Name:\tJohn  Smith,\tage 12  years", "Name:\tJohn  Smith,\tage twelve years"},
        {"en", "I have 2 apples.\r\n\r\nIt costs $3.50, ok?",
         "I have two apples.\r\n\r\nIt costs three dollars fifty cents, ok?"},
        {"en", "Meet me at 10 a.m. Then go.", "Meet me at ten AM. Then go."},
        {"en", "It was 2000 B.C. Then it ended.", "It was two thousand BC. Then it ended."},
        {"en", "The store opens at 8 a.m. PST. Be there.", "The store opens at eight AM PST. Be there."},
        {"en", "List:\n(a) 3 eggs\n(b) 12 kg", "List:\n(a) three eggs\n(b) twelve kilograms"},
        {"en", "Dr. Smith lives on Baker St. near Mt. Hood.", "doctor Smith lives on Baker street near mount Hood."},
        {"en", "Add approx. 2 tbsp of oil, 1 tsp of salt.",
         "Add approximately two tablespoons of oil, one teaspoon of salt."},
        {"en", "It is Mr. Big vs. St. Louis.", "It is mister Big versus saint Louis."},
        {"en", "No. I want No. 5 and No. 12.", "No. I want number five and number twelve."},
        {"en", "World War II, Henry VIII, Louis XIV and Chapter IV.",
         "World War two, Henry the eighth, Louis the fourteenth and Chapter four."},
        {"en", "Then I went home. Read Part I.", "Then I went home. Read Part one."},
        {"en", "Meet me (approx.) at noon. Ask (Dr. Smith).\nDr. Smith, Baker St., is near.",
         "Meet me (approximately) at noon. Ask (doctor Smith).\ndoctor Smith, Baker street, is near."},
        {"en", "He is 6 ft 2 in tall.\nThe screen is 15 in.",
         "He is six feet two inches tall.\nThe screen is fifteen inches."},
        {"en", "One in 4 was born in 1985 in Paris.", "One in four was born in nineteen eighty five in Paris."},
        {"en", "He lives on \"Baker St.\"\nMeet me at (10 a.m.)",
         "He lives on \"Baker street.\"\nMeet me at (ten AM.)"},
        {"en", "Years 1990 2000 2010 were good.\nRooms 101 102 103 are free.",
         "Years nineteen ninety, two thousand, twenty ten were good.\nRooms one hundred and one, one hundred and two, "
         "one hundred and three are free."},
        {"de", "Hallo.\nWie geht es?", "Hallo.\nWie geht es?"},
        {"de", "Wir kaufen \u00c4pfel, Birnen usw. Dann gehen wir.\nDr. M\u00fcller kommt, z. B. heute.",
         "Wir kaufen \u00c4pfel, Birnen und so weiter. Dann gehen wir.\nDoktor M\u00fcller kommt, zum Beispiel heute."},
        {"de", "Obst, z. B. \u00c4pfel u. \u00c4. Er kam.",
         "Obst, zum Beispiel \u00c4pfel und \u00c4hnliches. Er kam."},
        {"de", "Es regierte Ludwig XIV. Er baute Versailles.\nLies Kapitel IV.",
         "Es regierte Ludwig der Vierzehnte. Er baute Versailles.\nLies Kapitel vier."},
        {"de", "Sie wohnt in der Hauptstr. 5 in Bonn. Prof. Dr. Weber auch.",
         "Sie wohnt in der Hauptstra\u00dfe f\u00fcnf in Bonn. Professor Doktor Weber auch."},
        {"de", "Wir treffen uns am 3. Okt. Dann gehen wir.", "Wir treffen uns am dritten Oktober. Dann gehen wir."},
        {"de", "Ich habe 2 \u00c4pfel.\tDu auch?", "Ich habe zwei \u00c4pfel.\tDu auch?"},
        {"de", "\u201e\u00c4pfel, Birnen usw.\u201c Das kostet 1.299,99 Euro.",
         "\u201e\u00c4pfel, Birnen und so weiter.\u201c Das kostet eintausendzweihundertneunundneunzig Euro "
         "neunundneunzig Cent."},
        {"fr", "Bonjour.\n\u00c7a va?", "Bonjour.\n\u00c7a va?"},
        {"fr", "J'ai 21 ans.\r\nEt toi?", "J'ai vingt et un ans.\r\nEt toi?"},
        {"fr", "Il y a 12 300 voitures.\nElles sont rouges.",
         "Il y a douze mille trois cents voitures.\nElles sont rouges."},
        {"fr", "Des pommes, des poires, etc. Puis M. Dupont arrive.\nLouis XIV r\u00e9gnait.",
         "Des pommes, des poires, et cetera. Puis Monsieur Dupont arrive.\nLouis quatorze r\u00e9gnait."},
        {"fr", "C'\u00e9tait au XIXe si\u00e8cle. Mme Curie habitait 12 av. Foch.",
         "C'\u00e9tait au dix neuvi\u00e8me si\u00e8cle. Madame Curie habitait douze avenue Foch."},
        {"es", "Hola.\nQu\u00e9 tal?", "Hola.\nQu\u00e9 tal?"},
        {"es", "Hay 25 000 personas. \u00abCompra peras, etc.\u00bb",
         "Hay veinticinco mil personas. \u00abCompra peras, etc\u00e9tera.\u00bb"},
        {"es", "Nos vemos a las 10 a. m. Luego vamos.", "Nos vemos a las diez de la ma\u00f1ana. Luego vamos."},
        {"es", "Manzanas, peras, etc. Luego Dña. Mar\u00eda llega.\nReina Felipe VI.",
         "Manzanas, peras, etc\u00e9tera. Luego do\u00f1a Mar\u00eda llega.\nReina Felipe sexto."},
        {"es", "Vive en la Avda. Libertad. Es del siglo XXI.", "Vive en la avenida Libertad. Es del siglo veintiuno."},
        {"hi", "\u0928\u092e\u0938\u094d\u0924\u0947\u0964\n\u0906\u092a \u0915\u0948\u0938\u0947 \u0939\u0948\u0902?",
         "\u0928\u092e\u0938\u094d\u0924\u0947\u0964\n\u0906\u092a \u0915\u0948\u0938\u0947 \u0939\u0948\u0902?"},
        {"hi",
         "\u0921\u0949. \u0936\u0930\u094d\u092e\u093e \u0906\u090f\u0964\n\u092a\u094d\u0930\u094b. "
         "\u0930\u093e\u0935 \u092d\u0940\u0964",
         "\u0921\u0949\u0915\u094d\u091f\u0930 \u0936\u0930\u094d\u092e\u093e "
         "\u0906\u090f\u0964\n\u092a\u094d\u0930\u094b\u092b\u0947\u0938\u0930 \u0930\u093e\u0935 \u092d\u0940\u0964"},
        {"zh", "\u6211\u67093\u4e2a\u82f9\u679c\u3002\n\u4f60\u5462\uff1f",
         "\u6211\u6709\u4e09\u4e2a\u82f9\u679c\u3002\n\u4f60\u5462\uff1f"},
        {"ja", "\u308a\u3093\u3054\u30923\u500b\u8cb7\u3044\u307e\u3057\u305f\u3002\n\u6b21\u306f?",
         "\u308a\u3093\u3054\u3092\u4e09\u500b\u8cb7\u3044\u307e\u3057\u305f\u3002\n\u6b21\u306f?"},
    };
    // The failure message carries the language as well as the text, because the rows of all
    // languages run through this one loop and a failing row does not stop the rest.
    for (const Row &row : rows)
        EXPECT_EQ(spoken(row.text, row.language), row.said) << row.language << ": " << row.text;
}

// Asks for the same care with lines and abbreviations from the rule engine, reached through
// spoken_by_rules instead of spoken. The table is separate and English only, so an expected text
// here can be changed without touching what the grammars must say.
TEST(LinesAndSentences, TheEnglishRuleEngineKeepsLinesLettersAndStreets) {
    // Tabs between numbers are kept and a comma is put before them: "pages 1\t2\t3" gives "pages
    // one,\ttwo,\tthree". In the mail address the accented letter has to survive while "@" and the
    // point become words. The two "St." rows differ only in what stands beside it: after Baker it
    // is street, before Louis it is saint. In "5 kg." the unit is written out and the final point
    // stays.
    const Row rows[] = {
        {"en", "Hello there.\nHow are you?", "Hello there.\nHow are you?"},
        {"en", "I have 2 apples.\r\n\tIt is 5 kg.", "I have two apples.\r\n\tIt is five kilograms."},
        {"en", "Name:\tJohn  Smith,\tpages 1\t2\t3", "Name:\tJohn  Smith,\tpages one,\ttwo,\tthree"},
        {"en", "write to jos\u00e9@example.com now", "write to jos\u00e9 at example dot com now"},
        {"en", "Meet me on Baker St. at noon.", "Meet me on Baker street at noon."},
        {"en", "St. Louis is in Missouri.", "saint Louis is in Missouri."},
        {"en", "World War II ended.", "World War two ended."},
    };
    // The text alone identifies a failing row here, as every row has the same language.
    for (const Row &row : rows)
        EXPECT_EQ(spoken_by_rules(row.text, row.language), row.said) << row.text;
}

} // namespace
} // namespace dictel::test
