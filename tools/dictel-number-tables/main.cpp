// dictel-number-tables <grammar source folder>
//
// Writes, for each language of the grammars, <lang>/data/<rule set>.tsv for every cardinal and ordinal
// spell-out rule set (the numbers 0 to 999, "number<TAB>words") and <lang>/data/scales.tsv (powers of a
// thousand up to 10^12 in the plain cardinal words). Soft hyphens are removed; every other choice
// about the words belongs to the grammars that read the tables. The tables are committed, so the
// grammars never depend on the Unicode library of the machine that builds them.
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/fieldpos.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::array<const char *, 7> kLanguages = {"de", "en", "es", "fr", "hi", "ja", "zh"};
constexpr std::int64_t kLastTableNumber = 999;

struct RuleSet {
    std::string name; // without the leading "%"
    icu::UnicodeString id;
};

std::string utf8(const icu::UnicodeString &text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::unique_ptr<icu::RuleBasedNumberFormat> spell_out(const char *language) {
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale(language), status);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("no spell-out rules for ") + language);
    return format;
}

bool is_table_rule_set(const std::string &name) {
    return name.rfind("%spellout-cardinal", 0) == 0 || name.rfind("%spellout-ordinal", 0) == 0;
}

std::vector<RuleSet> table_rule_sets(const icu::RuleBasedNumberFormat &format) {
    std::vector<RuleSet> sets;
    for (int32_t i = 0; i < format.getNumberOfRuleSetNames(); ++i) {
        const icu::UnicodeString id = format.getRuleSetName(i);
        const std::string name = utf8(id);
        if (is_table_rule_set(name))
            sets.push_back({name.substr(1), id});
    }
    return sets;
}

std::string words(icu::RuleBasedNumberFormat &format, const icu::UnicodeString &rule_set, std::int64_t number) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text;
    icu::FieldPosition position;
    format.format(number, rule_set, text, position, status);
    if (U_FAILURE(status))
        throw std::runtime_error("cannot spell out " + std::to_string(number));
    text.findAndReplace(icu::UnicodeString(char16_t(0x00AD)), icu::UnicodeString());
    return utf8(text);
}

void write_table(const std::filesystem::path &path, const std::vector<std::pair<std::int64_t, std::string>> &rows) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto &[number, text] : rows)
        out << number << '\t' << text << '\n';
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// The plain cardinal words: the rule set without a variant, or else the masculine one.
const RuleSet &default_cardinals(const std::vector<RuleSet> &sets) {
    for (const char *name : {"spellout-cardinal", "spellout-cardinal-masculine"})
        for (const auto &set : sets)
            if (set.name == name)
                return set;
    throw std::runtime_error("no plain cardinal rule set");
}

void write_language(const std::filesystem::path &folder, const char *language) {
    auto format = spell_out(language);
    const auto sets = table_rule_sets(*format);
    const auto data = folder / language / "data";
    std::filesystem::create_directories(data);
    for (const auto &set : sets) {
        std::vector<std::pair<std::int64_t, std::string>> rows;
        for (std::int64_t number = 0; number <= kLastTableNumber; ++number)
            rows.emplace_back(number, words(*format, set.id, number));
        write_table(data / (set.name + ".tsv"), rows);
    }
    const RuleSet &cardinals = default_cardinals(sets);
    std::vector<std::pair<std::int64_t, std::string>> scales;
    for (std::int64_t scale = 1000; scale <= 1000000000000; scale *= 1000)
        scales.emplace_back(scale, words(*format, cardinals.id, scale));
    write_table(data / "scales.tsv", scales);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: dictel-number-tables <grammar source folder>\n";
        return 2;
    }
    try {
        for (const char *language : kLanguages)
            write_language(argv[1], language);
    } catch (const std::exception &error) {
        std::cerr << "dictel-number-tables: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
