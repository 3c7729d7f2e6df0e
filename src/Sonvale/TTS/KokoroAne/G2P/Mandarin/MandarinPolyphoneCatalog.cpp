/*
 * Parses the list of characters with several readings and numbers the distinct readings as labels.
 * The constructor works in two passes: it first collects characters and readings line by line,
 * then sorts the readings and turns those of each character into label indices. The second pass
 * must wait for the last line, since a new reading can shift the index of others. Afterwards the
 * lookups go from a character to its candidate labels, and from a label to its reading, with the
 * tone as a mark or a digit.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

#include "platform/core/RegularFile.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

namespace sonvale {

namespace {

// Some hundreds of characters with their readings: a few kilobytes.
constexpr std::uintmax_t kMaxCatalogBytes = 4u << 20;

// The returned views point into the given text, which must outlive them.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Runs one step past the last byte so that a final line without a line break is also closed.
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != '\r' && text[at] != '\n')
            continue;
        // Between the CR and LF of a Windows line ending lies an empty slice, dropped here.
        if (at > start)
            lines.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    return lines;
}

} // namespace

// The base class is initialised before the member, so the message is read for the description
// before it is moved away.
MandarinPolyphoneCatalog::LoadError::LoadError(std::string message)
    : platform::Error(errorDomain, 0, "POLYPHONIC_CHARS.txt parse error: " + message), message_(std::move(message)) {}

MandarinPolyphoneCatalog::LoadError MandarinPolyphoneCatalog::LoadError::malformed(const std::string &message) {
    return LoadError(message);
}

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view text) {
    // Kept in step with chars_: the number stored in charIndex_ is a character's position in both.
    std::vector<std::pair<std::string, std::vector<std::string>>> readingsByChar;
    // The set sorts the readings and removes duplicates, so a reading shared by several characters
    // becomes one label.
    std::set<std::string> readings;
    for (const std::string_view rawLine : nonEmptyLines(text)) {
        const std::string line = platform::text::trimmedBlanks(rawLine);
        if (line.empty() || line.front() == '#')
            continue;
        // Only the first tab or blank separates the columns; further blanks before the reading are
        // trimmed off below.
        const std::size_t separator = line.find_first_of("\t ");
        if (separator == std::string::npos)
            throw LoadError::malformed("expected '<hanzi><sep><bopomofo>', got '" + line + "'");
        const std::string hanzi = line.substr(0, separator);
        // Counts characters, not bytes, since one Han character takes several bytes in UTF-8.
        if (platform::text::characterViews(hanzi).size() != 1)
            throw LoadError::malformed("expected single hanzi in column 1, got '" + hanzi + "'");
        const std::string reading = platform::text::trimmedBlanks(std::string_view(line).substr(separator + 1));
        if (reading.empty())
            throw LoadError::malformed("empty bopomofo for '" + hanzi + "'");
        const auto found = charIndex_.find(hanzi);
        if (found == charIndex_.end()) {
            charIndex_.emplace(hanzi, static_cast<int>(chars_.size()));
            chars_.push_back(hanzi);
            readingsByChar.push_back({hanzi, {}});
        }
        readingsByChar[static_cast<std::size_t>(charIndex_.at(hanzi))].second.push_back(reading);
        readings.insert(reading);
    }
    // UTF-8 byte order is the order of the scalars.
    labels_.assign(readings.begin(), readings.end());
    std::map<std::string, int> labelIndex;
    for (std::size_t index = 0; index < labels_.size(); ++index)
        labelIndex.emplace(labels_[index], static_cast<int>(index));
    // Listing 行 with ㄒㄧㄥˊ and then ㄏㄤˊ, and nothing else, gives the labels ㄏㄤˊ = 0 and ㄒㄧㄥˊ = 1,
    // and the candidates 1, 0: file order, not label order. A reading repeated for the same
    // character is kept once, at its first place.
    for (const auto &[hanzi, charReadings] : readingsByChar) {
        std::vector<int> &indices = candidatesByChar_[hanzi];
        for (const std::string &reading : charReadings)
            if (const int label = labelIndex.at(reading);
                std::find(indices.begin(), indices.end(), label) == indices.end())
                indices.push_back(label);
    }
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path &file) {
    const std::string text = ::platform::readRegularFile(file, kMaxCatalogBytes);
    // Checked before parsing, because the constructor itself does not test the encoding.
    if (!platform::text::isValidUtf8(text))
        throw ::platform::FileReadError(::platform::FileReadError::Reason::unreadable,
                                        file.filename().string() + " is not UTF-8 text");
    MandarinPolyphoneCatalog catalog(text);
    // The model's every prediction would fall outside the catalogue and be thrown away.
    if (catalog.chars_.empty())
        throw LoadError::malformed(file.filename().string() + " holds no polyphonic characters");
    return catalog;
}

// The pointer refers to the catalogue's own storage, so it must not be used after the catalogue is
// gone.
const std::vector<int> *MandarinPolyphoneCatalog::candidates(const std::string &character) const {
    const auto found = candidatesByChar_.find(character);
    return found == candidatesByChar_.end() ? nullptr : &found->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(int label) const {
    // The negative test must come first; the cast would turn -1 into a huge index.
    if (label < 0 || static_cast<std::size_t>(label) >= labels_.size())
        return std::nullopt;
    return labels_[static_cast<std::size_t>(label)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(int label) const {
    if (auto reading = bopomofo(label))
        return toneDigitForm(*reading);
    return std::nullopt;
}

std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view reading) {
    // Without this, empty text would fall through to the end and become "1".
    if (reading.empty())
        return std::string(reading);
    static const std::pair<std::string_view, char> marks[] = {
        {"\u02CA", '2'}, {"\u02C7", '3'}, {"\u02CB", '4'}, {"\u02D9", '5'}};
    // The digit replaces all bytes of the mark: ㄏㄤˊ becomes ㄏㄤ2, while the unmarked ㄇㄚ becomes
    // ㄇㄚ1.
    for (const auto &[mark, digit] : marks)
        if (reading.ends_with(mark))
            return std::string(reading.substr(0, reading.size() - mark.size())) + digit;
    return std::string(reading) + '1';
}

} // namespace sonvale
