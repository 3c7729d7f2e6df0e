/*
 * Loads a vocabulary from a file, either a JSON document or a plain list with one term per line,
 * and prepares its terms for keyword search. Both forms pass through the same text cleaning and
 * end in a context that holds the terms and the vocabulary-wide thresholds, with defaults where
 * the file gives none. Token ids for the CTC search are added in a separate step, which drops
 * terms that encode to nothing and leaves the thresholds as they were.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyConfig.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/WarningTally.hpp"
#include "platform/core/Error.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "platform/text/UnicodeCategories.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
namespace text = platform::text;

// The plain format has no way to state a weight, so its terms all get this one.
constexpr float kSimpleFormatWeight = 10.0F;
constexpr int kFileReadUnknownError = 256;
constexpr int kFileReadNoSuchFileError = 260;
constexpr int kFileReadInapplicableStringEncodingError = 261;
constexpr int kFileReadCorruptFileError = 259;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Room for a few hundred thousand terms with aliases; parsed, a few hundred megabytes at most.
constexpr std::uintmax_t kMaxVocabularyFileBytes = 16u << 20;

// The reason is appended directly to the sentence, so it has to bring its own leading space or
// colon. The message shows only the file's name, not its directory.
[[noreturn]] void failToRead(const fs::path &file, int code, const std::string &reason) {
    throw platform::Error(platform::kCocoaErrorDomain, code,
                          "The file \u201c" + file.filename().string() + "\u201d couldn\u2019t be opened" + reason);
}

std::string readBytes(const fs::path &file) {
    std::error_code error;
    // Tested first so that a missing file gets its own code; other read failures end in the
    // unknown-error code below. The error_code overload keeps the test itself from throwing a
    // filesystem error.
    if (!fs::exists(file, error))
        failToRead(file, kFileReadNoSuchFileError, " because there is no such file.");
    try {
        return ::platform::readRegularFile(file, kMaxVocabularyFileBytes);
    } catch (const ::platform::FileReadError &failure) {
        failToRead(file, kFileReadUnknownError, std::string(": ") + failure.what() + ".");
    }
}

// The JSON form's settings; text that is not JSON is refused naming the file, while a document of the
// wrong shape gives the decoder's own error.
CustomVocabularyConfig decodeVocabularyJsonFile(const fs::path &file) {
    const std::string bytes = readBytes(file);
    try {
        return CustomVocabularyConfig::decode(bytes);
    } catch (const nlohmann::json::parse_error &error) {
        failToRead(file, kFileReadCorruptFileError,
                   std::string(" because it isn\u2019t in the correct format: ") + error.what());
    }
}

// The file as UTF-8 text, without a leading byte-order mark (which would otherwise stick to the first
// term as an invisible character).
std::string readUtf8Text(const fs::path &file) {
    std::string bytes = readBytes(file);
    // Validated before the text is split, so the character functions that follow work on
    // well-formed UTF-8.
    if (!text::isValidUtf8(bytes))
        failToRead(file, kFileReadInapplicableStringEncodingError, " using text encoding Unicode (UTF-8).");
    if (std::string_view(bytes).starts_with(kByteOrderMark))
        bytes.erase(0, kByteOrderMark.size());
    return bytes;
}

CustomVocabularyContext withFileDefaults(std::vector<CustomVocabularyTerm> terms) {
    return {std::move(terms),
            CustomVocabularyContext::fileDefaultAlpha,
            CustomVocabularyContext::fileDefaultMinCtcScore,
            CustomVocabularyContext::fileDefaultMinSimilarity,
            CustomVocabularyContext::fileDefaultMinCombinedConfidence,
            CustomVocabularyContext::fileDefaultMinTermLength};
}

// Line feed, vertical tab, form feed and carriage return, then next line, line separator and
// paragraph separator.
bool isNewlineScalar(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

// Lines split at every newline character (a CR LF pair is one), empty ones dropped.
std::vector<std::string> nonEmptyLines(std::string_view utf8) {
    std::vector<std::string> lines;
    std::string line;
    for (const std::string_view character : text::characterViews(utf8)) {
        const std::u32string scalars = text::unicodeScalars(character);
        // The first scalar decides for the whole character, which is enough for a CR LF pair:
        // "a\r\nb" gives "a" and "b" with no empty line between.
        if (!scalars.empty() && isNewlineScalar(scalars.front())) {
            if (!line.empty())
                lines.push_back(std::move(line));
            // A moved-from string has an unspecified value, so it is emptied before the next line
            // is gathered.
            line.clear();
        } else {
            line += character;
        }
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

// Pieces of `text` between commas, trimmed of blanks, empty ones dropped.
std::vector<std::string> commaSeparatedAliases(std::string_view aliases) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The last piece sets start to one past the size, which ends the loop. For "a, ,b" start goes
    // 0, 2, 4, 6 and the pieces are "a" and "b"; a trailing comma leads to one empty piece, which
    // is dropped.
    while (start <= aliases.size()) {
        const std::size_t comma = std::min(aliases.find(',', start), aliases.size());
        std::string piece = text::trimmedBlanks(aliases.substr(start, comma - start));
        if (!piece.empty())
            pieces.push_back(std::move(piece));
        start = comma + 1;
    }
    return pieces;
}

// Each alias cleaned, the empty results dropped; none when nothing remains.
std::optional<std::vector<std::string>> sanitizedAliases(const std::optional<std::vector<std::string>> &aliases) {
    if (!aliases)
        return std::nullopt;
    std::vector<std::string> kept;
    for (const auto &alias : *aliases) {
        // Only the cleaned text is taken; what the cleaning noticed about an alias is not
        // reported.
        std::string cleaned = CustomVocabularyContext::sanitizeVocabularyTerm(alias).first;
        if (!cleaned.empty())
            kept.push_back(std::move(cleaned));
    }
    if (kept.empty())
        return std::nullopt;
    return kept;
}

std::string joined(const std::vector<std::string> &parts, std::string_view separator) {
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i)
        result += (i == 0 ? "" : std::string(separator)) + parts[i];
    return result;
}

bool containsScalar(std::string_view utf8, bool (*test)(char32_t)) {
    const std::u32string scalars = text::unicodeScalars(utf8);
    return std::any_of(scalars.begin(), scalars.end(), test);
}

bool isOrdinaryTermScalar(char32_t scalar) {
    return text::isInLetterSet(scalar) || text::isBlank(scalar) || scalar == U'-' || scalar == U'\'';
}

// Control characters dropped, and other whitespace than the plain blank with them; format
// characters stay.
std::string withoutControlsAndWhitespace(std::string_view utf8) {
    std::string kept;
    for (const std::string_view character : text::characterViews(utf8)) {
        const std::u32string scalars = text::unicodeScalars(character);
        // A character is judged by its first scalar and kept or dropped whole, so combining marks
        // go with their base.
        const bool control = !scalars.empty() && text::isControlScalar(scalars.front());
        const bool whitespace = text::isWhitespace(character) && character != " ";
        if (!control && !whitespace)
            kept += character;
    }
    return kept;
}

// Warnings about terms, logged one by one up to a few and then counted.
class TermWarnings {
public:
    void add(const std::string &message) { tally_.add(message); }

    // Meant to be called once the terms are all processed, since it reports the count reached so
    // far; it logs nothing when no warning was held back.
    void summarize(const fs::path &file) const {
        if (tally_.notLogged() > 0)
            logger_.warning(std::to_string(tally_.notLogged()) + " more warnings about terms of " +
                            file.filename().string() + " not shown (" + std::to_string(tally_.count()) + " in all)");
    }

private:
    // Has to be declared before the tally, because members are initialized in declaration order
    // and the tally is built from the logger.
    const AppLogger logger_{"CustomVocabulary"};
    WarningTally tally_{logger_};
};

} // namespace

CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const fs::path &file) {
    const std::string bytes = readBytes(file);
    // An opening brace as the first byte after blanks and line ends selects JSON. An empty or
    // all-blank file goes to the plain format and gives a context without terms. The bytes read
    // here serve only for this choice; the chosen loader reads the file again.
    const auto first = bytes.find_first_not_of(" \t\n\r");
    if (first != std::string::npos && bytes[first] == '{')
        return load(file);
    return loadFromSimpleFormat(file);
}

CustomVocabularyContext CustomVocabularyContext::load(const fs::path &file) {
    TermWarnings warnings;
    const CustomVocabularyConfig config = decodeVocabularyJsonFile(file);
    std::vector<CustomVocabularyTerm> terms;
    for (const auto &term : config.terms) {
        auto [sanitized, found] = sanitizeVocabularyTerm(term.text());
        if (!found.empty())
            warnings.add("Term '" + term.text() + "': " + joined(found, ", "));
        // A term with nothing left is skipped with a warning, so one bad entry does not fail the
        // whole file.
        if (sanitized.empty()) {
            warnings.add("Term '" + term.text() + "' is empty after sanitization, skipping");
            continue;
        }
        // Text and aliases are the cleaned ones; weight, token ids and the term's own similarity
        // threshold pass through unchanged.
        terms.emplace_back(std::move(sanitized), term.weight(), sanitizedAliases(term.aliases()), term.tokenIds(),
                           term.ctcTokenIds(), term.minSimilarity());
    }
    warnings.summarize(file);
    // Defaults replace absent settings only; an explicit 0 in the document stays 0.
    return {std::move(terms),
            config.alpha.value_or(fileDefaultAlpha),
            config.minCtcScore.value_or(fileDefaultMinCtcScore),
            config.minSimilarity.value_or(fileDefaultMinSimilarity),
            config.minCombinedConfidence.value_or(fileDefaultMinCombinedConfidence),
            config.minTermLength.value_or(fileDefaultMinTermLength)};
}

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const fs::path &file) {
    std::vector<CustomVocabularyTerm> terms;
    for (const auto &rawLine : nonEmptyLines(readUtf8Text(file))) {
        // Trimmed before the test for '#', so an indented comment line is still skipped.
        const std::string line = text::trimmedBlanksAndLineEnds(rawLine);
        if (line.empty() || line.front() == '#')
            continue;
        std::string termText = line;
        std::optional<std::vector<std::string>> aliases;
        // The first colon separates the term from its aliases: "Kubernetes: k8s, kube" gives one
        // term with two aliases. Later colons belong to the aliases, and a line that starts with a
        // colon has an empty term and is dropped below.
        if (const auto colon = line.find(':'); colon != std::string::npos) {
            termText = text::trimmedBlanks(std::string_view(line).substr(0, colon));
            aliases = commaSeparatedAliases(std::string_view(line).substr(colon + 1));
        }
        std::string sanitized = sanitizeVocabularyTerm(termText).first;
        if (sanitized.empty())
            continue;
        terms.emplace_back(std::move(sanitized), kSimpleFormatWeight, sanitizedAliases(aliases));
    }
    return withFileDefaults(std::move(terms));
}

// The model files are downloaded before anything is loaded from them. Unlike
// tokenizingMissingCtcTokens, this encodes the terms anew even when the file supplied CTC ids, and
// leaves out those without a result silently.
CustomVocabularyContext::TokenizedVocabulary CustomVocabularyContext::loadWithCtcTokens(const std::string &path,
                                                                                        CtcModelVariant variant) {
    const fs::path directory = CtcModels::download(std::nullopt, variant, false);
    CtcModels models = CtcModels::load(directory, variant);
    const CustomVocabularyContext vocabulary = loadVocabularyFile(fs::path(path));
    const CtcTokenizer tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(variant));
    std::vector<CustomVocabularyTerm> terms;
    for (const auto &term : vocabulary.terms) {
        std::vector<int> ids = tokenizer.encode(term.text());
        if (!ids.empty())
            terms.push_back(term.withCtcTokenIds(std::move(ids), true));
    }
    return {vocabulary.withTerms(std::move(terms)), std::move(models)};
}

// Terms that already have CTC ids are kept as they are, and an empty list counts as missing. With
// one such term, one that encodes to two ids and one that encodes to none, the context holds two
// terms, tokenized is 1 and dropped has one text. The original order is kept.
CustomVocabularyContext::Tokenization CustomVocabularyContext::tokenizingMissingCtcTokens(
    const std::function<std::vector<int>(const std::string &)> &tokenize) const {
    // Starts from a copy without terms, so the thresholds carry over.
    Tokenization result{withTerms({}), 0, {}};
    for (const auto &term : terms) {
        if (term.ctcTokenIds() && !term.ctcTokenIds()->empty()) {
            result.context.terms.push_back(term);
            continue;
        }
        std::vector<int> ids = tokenize(term.text());
        if (ids.empty()) {
            result.dropped.push_back(term.text());
            continue;
        }
        result.context.terms.push_back(term.withCtcTokenIds(std::move(ids)));
        ++result.tokenized;
    }
    return result;
}

// Returns the cleaned text and what was noticed about it. Only the first check changes the text;
// the later ones look at the cleaned form and merely add a warning, so digits and accents stay in
// the term.
std::pair<std::string, std::vector<std::string>>
CustomVocabularyContext::sanitizeVocabularyTerm(std::string_view term) {
    std::vector<std::string> warnings;
    std::string cleaned(term);
    // Format characters trigger the warning too but survive the cleaning. The removal closes gaps
    // without putting in a blank: "Foo\tBar" becomes "FooBar".
    if (containsScalar(cleaned, text::isControlOrFormatScalar)) {
        warnings.emplace_back("contains control characters");
        cleaned = withoutControlsAndWhitespace(cleaned);
    }
    // Compared by canonical equivalence, so a different composition of the same letters is not
    // taken for a diacritic; "café" folds to "cafe" and is reported.
    if (!text::canonicallyEqual(text::foldedWithoutDiacritics(cleaned), cleaned))
        warnings.emplace_back("contains diacritics - consider adding ASCII alias");
    if (containsScalar(cleaned, text::isDecimalDigit))
        warnings.emplace_back("contains numbers");
    if (containsScalar(cleaned, [](char32_t scalar) { return !isOrdinaryTermScalar(scalar); }))
        warnings.emplace_back("contains unusual characters");
    return {std::move(cleaned), std::move(warnings)};
}

CustomVocabularyContext CustomVocabularyContext::withTerms(std::vector<CustomVocabularyTerm> newTerms) const {
    CustomVocabularyContext context = *this;
    context.terms = std::move(newTerms);
    return context;
}

} // namespace sonvale
