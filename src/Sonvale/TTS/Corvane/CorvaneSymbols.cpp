/*
 * Turns UTF-8 text into the integer ids the models read, using one table in which a symbol's index
 * is its id. The table is joined from four string constants on first use, and the reverse map is
 * filled from that table. Both are function-local statics, built once even when several threads
 * arrive together and only read afterwards.
 */
#include "Sonvale/TTS/Corvane/CorvaneSymbols.hpp"

#include "platform/text/Unicode.hpp"

#include <array>
#include <unordered_map>

namespace sonvale::CorvaneSymbols {
namespace {

// As the first group it takes id 0, the same value intersperse() fills its gaps with.
constexpr std::u32string_view pad = U"_";
constexpr std::u32string_view punctuation = U";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ";
constexpr std::u32string_view letters = U"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::u32string_view ipa =
    U"\u0251\u0250\u0252\u00E6\u0253\u0299\u03B2\u0254\u0255\u00E7\u0257\u0256\u00F0\u02A4\u0259\u0258"
    U"\u025A\u025B\u025C\u025D\u025E\u025F\u0284\u0261\u0260\u0262\u029B\u0266\u0267\u0127\u0265\u029C"
    U"\u0268\u026A\u029D\u026D\u026C\u026B\u026E\u029F\u0271\u026F\u0270\u014B\u0273\u0272\u0274\u00F8"
    U"\u0275\u0278\u03B8\u0153\u0276\u0298\u0279\u027A\u027E\u027B\u0280\u0281\u027D\u0282\u0283\u0288"
    U"\u02A7\u0289\u028A\u028B\u2C71\u028C\u0263\u0264\u028D\u03C7\u028E\u028F\u0291\u0290\u0292\u0294"
    U"\u02A1\u0295\u02A2\u01C0\u01C1\u01C2\u01C3\u02C8\u02CC\u02D0\u02D1\u02BC\u02B4\u02B0\u02B1\u02B2"
    U"\u02B7\u02E0\u02E4\u02DE\u2193\u2191\u2192\u2197\u2198'\u0329'\u1D7B";

constexpr std::size_t symbolCount = pad.size() + punctuation.size() + letters.size() + ipa.size();
static_assert(symbolCount == 178);

const std::array<char32_t, symbolCount> &table() {
    static const auto entries = [] {
        std::array<char32_t, symbolCount> all{};
        std::size_t next = 0;
        // The group order fixes the ids: ';' is 1, 'A' 17, 'a' 43 and the first IPA scalar 69.
        // Inserting or reordering a symbol shifts the ids behind it.
        for (const auto group : {pad, punctuation, letters, ipa})
            for (const char32_t scalar : group)
                all[next++] = scalar;
        return all;
    }();
    return entries;
}

// A later position replaces an earlier one, so the apostrophe maps to its second entry.
const std::unordered_map<char32_t, std::int32_t> &scalarToID() {
    static const auto map = [] {
        std::unordered_map<char32_t, std::int32_t> ids;
        const auto &entries = table();
        for (std::size_t id = 0; id < entries.size(); ++id)
            ids[entries[id]] = static_cast<std::int32_t>(id);
        return ids;
    }();
    return map;
}

} // namespace

std::span<const char32_t> symbols() {
    return table();
}

// Looks up one scalar at a time: "a b" gives 43, 16, 44, and text without a known scalar gives an
// empty result.
std::vector<std::int32_t> sequence(std::string_view utf8) {
    const auto &ids = scalarToID();
    std::vector<std::int32_t> result;
    for (const char32_t scalar : platform::text::unicodeScalars(utf8))
        if (const auto found = ids.find(scalar); found != ids.end())
            result.push_back(found->second);
    return result;
}

std::vector<std::int32_t> intersperse(std::span<const std::int32_t> ids) {
    // Starts as all blanks, so only the odd slots need writing: 43, 44 becomes 0, 43, 0, 44, 0.
    std::vector<std::int32_t> result(2 * ids.size() + 1, 0);
    for (std::size_t i = 0; i < ids.size(); ++i)
        result[2 * i + 1] = ids[i];
    return result;
}

} // namespace sonvale::CorvaneSymbols
