#pragma once

#include "platform/core/Error.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonvale {

// The four states of a character in a word; the raw value is the state's index in every table.
enum class JiebaHmmState { begin = 0, middle = 1, end = 2, single = 3 };

std::optional<JiebaHmmState> jiebaHmmState(int rawValue) noexcept;
const std::array<JiebaHmmState, 4> &allJiebaHmmStates() noexcept;

// The log-probabilities of the word segmenter's hidden Markov model, indexed B, M, E, S.
class MandarinJiebaHmmTables {
public:
    using Row = std::array<double, 4>;

    // The emission value, in every state, of a character that the table lacks. Only ever added.
    static constexpr double unknownCharLogProb = -3.14e38;

    enum class LoadErrorCode { truncated, wrongSize, invalidValue, empty };

    class LoadError : public platform::Error {
    public:
        static constexpr const char *errorDomain = "Sonvale.MandarinJiebaHmmTables.LoadError";

        // "Jieba HMM table <name> is truncated"
        static LoadError truncated(const std::string &name);
        // "Jieba HMM table <name> has size <actual> bytes, expected <expected>"
        static LoadError wrongSize(const std::string &name, std::int64_t expected, std::int64_t actual);
        // "Jieba HMM table <name> holds <value>": NaN or +inf (-inf stands for an impossible step)
        static LoadError invalidValue(const std::string &name, double value);
        // "Jieba HMM table <name> holds no emissions"
        static LoadError empty(const std::string &name);
        // The same failure, its description followed by " in <file name>".
        LoadError naming(const std::filesystem::path &file) const;

        LoadErrorCode kind() const noexcept { return static_cast<LoadErrorCode>(code()); }
        const std::string &name() const noexcept { return name_; }
        std::int64_t expected() const noexcept { return expected_; }
        std::int64_t actual() const noexcept { return actual_; }

    private:
        LoadError(LoadErrorCode kind, std::string name, std::int64_t expected, std::int64_t actual,
                  std::string description);
        std::string name_;
        std::int64_t expected_ = 0;
        std::int64_t actual_ = 0;
    };

    // The three file blocks, as `encoded()` writes them.
    struct Encoded {
        std::string start;
        std::string trans;
        std::string emit;
    };

    // Takes the tables as they are. `start` must hold 4 values, `trans` 4 rows of 4, every emission
    // list 4 values and every emission key some text; anything else throws std::invalid_argument.
    MandarinJiebaHmmTables(const std::vector<double> &start, const std::vector<std::vector<double>> &trans,
                           const std::unordered_map<std::string, std::vector<double>> &emit);

    // Reads the file formats: 4 floats of start (16 bytes), 16 floats of transitions row by row
    // (64 bytes), and emission records of a u32 code point and 4 floats (20 bytes each), all little-endian.
    MandarinJiebaHmmTables(std::string_view startData, std::string_view transData, std::string_view emitData);

    // Reads "jieba_hmm_start.bin", "jieba_hmm_trans.bin" and "jieba_hmm_emit.bin" from the folder; a
    // fault of a table, or an emission table that lists nothing, is a LoadError naming its file.
    static MandarinJiebaHmmTables load(const std::filesystem::path &directory);

    // The inverse of the reader; emission records sorted by code point.
    Encoded encoded() const;

    const Row &start() const noexcept { return start_; }
    const std::array<Row, 4> &trans() const noexcept { return trans_; }
    // Keyed by the UTF-8 of one character.
    const std::unordered_map<std::string, Row> &emit() const noexcept { return emit_; }

private:
    Row start_{};
    std::array<Row, 4> trans_{};
    std::unordered_map<std::string, Row> emit_;
};

} // namespace sonvale
