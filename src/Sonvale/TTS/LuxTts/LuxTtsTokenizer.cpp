/*
 * Turns a tab-separated token table into a map once, in the constructor, and answers lookups from
 * that map afterwards. Loading is strict: an unreadable file, a malformed line, a repeated token
 * or an absent pad token ends it with an exception, so a constructed object has a complete table.
 * Lookups are lenient: whatever the table lacks is left out of the result, which can therefore be
 * shorter than the input or empty. Both lookups only read the map, and neither adds the pad id.
 */
#include "Sonvale/TTS/LuxTts/LuxTtsTokenizer.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsError.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
#include <system_error>

namespace sonvale {
namespace {

const AppLogger &luxTtsTokenizerLogger() {
    static const AppLogger instance("LuxTtsTokenizer");
    return instance;
}

// A token table of a few thousand lines takes kilobytes.
constexpr std::uintmax_t kMaxTokensBytes = std::uintmax_t{64} << 20;

// A FIFO, device or folder is refused without blocking or reading without end.
std::string readTokens(const std::filesystem::path &file) {
    try {
        return ::platform::readRegularFile(file, kMaxTokensBytes);
    } catch (const ::platform::FileReadError &error) {
        // The error number is turned into system text only for the unreadable reason; for other
        // reasons the exception's own message is used.
        const std::string reason = error.reason() == ::platform::FileReadError::Reason::unreadable
                                       ? std::generic_category().message(error.errorNumber())
                                       : std::string(error.what());
        throw LuxTtsError::tokenizerFailed("cannot read " + file.string() + ": " + reason);
    }
}

// A whole base-10 integer with an optional sign; blanks, a carriage return or anything else refuse it.
std::optional<std::int64_t> strictInteger(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    // A lone sign leaves nothing to parse, and a second sign, as in "+-5", is refused.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // from_chars stops at the first non-digit and still reports success, so the end must be
    // compared too: "12\r" yields 12 but stops one character early.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    constexpr std::uint64_t largest = static_cast<std::uint64_t>(INT64_MAX);
    // The negative range reaches one further: 9223372036854775808 is accepted with a minus sign
    // and refused without one.
    if (magnitude > largest + (negative ? 1 : 0))
        return std::nullopt;
    // Negating while still unsigned keeps the lowest value well defined; negating it as a signed
    // number would overflow.
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

} // namespace

LuxTtsTokenizer::LuxTtsTokenizer(const std::filesystem::path &tokensFile) {
    const std::string text = readTokens(tokensFile);
    std::size_t start = 0;
    while (start < text.size()) {
        // A last line without a newline makes find return npos, which the minimum clamps to the
        // text's size; start then passes the end and the loop stops.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        // Only the first tab splits the line, so a second one lands in the id part and makes
        // strictInteger refuse it.
        const std::size_t tab = line.find('\t');
        const auto id = tab == std::string_view::npos ? std::nullopt : strictInteger(line.substr(tab + 1));
        if (!id)
            throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
        const std::string token(line.substr(0, tab));
        // emplace keeps the earlier entry and reports false, which turns a repeated token into an
        // error even when both ids agree.
        if (!tokenToId_.emplace(token, *id).second)
            throw LuxTtsError::tokenizerFailed("duplicate token: " + token);
    }
    const auto pad = tokenToId_.find("_");
    if (pad == tokenToId_.end())
        throw LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
    padId_ = pad->second;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(std::string_view phonemes) const {
    std::vector<std::int64_t> ids;
    // The set removes repeats and sorts, so the warning stays short for a long text.
    std::set<std::string> unknown;
    for (auto &scalar : platform::text::scalarsAsWritten(phonemes)) {
        if (const auto hit = tokenToId_.find(scalar); hit != tokenToId_.end())
            ids.push_back(hit->second);
        else
            unknown.insert(std::move(scalar));
    }
    if (!unknown.empty()) {
        std::string list;
        for (const auto &symbol : unknown)
            list += (list.empty() ? "" : " ") + symbol;
        luxTtsTokenizerLogger().warning("Skipped OOV phoneme tokens: " + list);
    }
    return ids;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(const std::vector<std::string> &tokens) const {
    std::vector<std::int64_t> ids;
    for (const auto &token : tokens)
        if (const auto hit = tokenToId_.find(token); hit != tokenToId_.end())
            ids.push_back(hit->second);
    return ids;
}

} // namespace sonvale
