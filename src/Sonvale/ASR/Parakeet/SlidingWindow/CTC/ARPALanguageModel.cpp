#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/ARPAError.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/text/Unicode.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

namespace sonvale {

namespace {

const AppLogger &arpaLogger() {
    static const AppLogger instance("ARPALanguageModel");
    return instance;
}

// Lines of a file read in chunks of 64 KiB, split at line-feed bytes. Holds at most one chunk plus
// one line in memory.
class ARPALineReader {
public:
    explicit ARPALineReader(const std::filesystem::path &file) : input_(file, std::ios::binary) {}

    bool isOpen() const { return input_.is_open(); }

    // The next line's raw bytes (without the line feed), or none at the end of the file.
    std::optional<std::string> readLine() {
        for (;;) {
            const std::size_t lineFeed = buffer_.find('\n', scanned_);
            if (lineFeed != std::string::npos) {
                std::string line = buffer_.substr(0, lineFeed);
                buffer_.erase(0, lineFeed + 1);
                scanned_ = 0;
                return line;
            }
            scanned_ = buffer_.size();
            if (eof_) {
                if (buffer_.empty())
                    return std::nullopt;
                std::string line = std::move(buffer_);
                buffer_.clear();
                scanned_ = 0;
                return line;
            }
            readChunk();
        }
    }

private:
    static constexpr std::size_t chunkSize = 65536;

    void readChunk() {
        std::vector<char> chunk(chunkSize);
        input_.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto count = static_cast<std::size_t>(input_.gcount());
        if (count == 0)
            eof_ = true;
        else
            buffer_.append(chunk.data(), count);
    }

    std::ifstream input_;
    std::string buffer_;
    std::size_t scanned_ = 0;
    bool eof_ = false;
};

std::vector<std::string> tabFields(const std::string &line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// The whole field as a decimal floating-point number.
std::optional<float> parsedFloat(const std::string &field) {
    if (field.empty())
        return std::nullopt;
    const char *first = field.data();
    if (*first == '+')
        ++first;
    float value = 0;
    const auto [end, error] = std::from_chars(first, field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

float backoffField(const std::vector<std::string> &fields, std::size_t index) {
    if (fields.size() <= index)
        return 0;
    const auto value = parsedFloat(fields[index]);
    return value ? *value * ARPALanguageModel::log10ToNat : 0;
}

void readNgram(ARPALanguageModel &model, const std::string &section, const std::string &line) {
    const auto fields = tabFields(line);
    const auto first = parsedFloat(fields[0]);
    if (!first) {
        arpaLogger().warning("Skipping malformed ARPA line: " + line);
        return;
    }
    const float logProb = *first * ARPALanguageModel::log10ToNat;
    if (section == "\\1-grams:" && fields.size() >= 2)
        model.unigrams[fields[1]] = {logProb, backoffField(fields, 2)};
    else if (section == "\\2-grams:" && fields.size() >= 3)
        model.bigrams[fields[1]][fields[2]] = {logProb, backoffField(fields, 3)};
}

// Far above any bigram model this recognizer boosts with.
constexpr std::uintmax_t kMaxARPABytes = 1u << 30;

// Refuses a FIFO, device or folder before the stream opens it (opening a FIFO would wait for a
// writer, a device would read without end), and a file too large for the format.
void requireARPAFile(const std::filesystem::path &file) {
    try {
        ::platform::requireRegularFile(file);
    } catch (const ::platform::FileReadError &error) {
        if (error.reason() == ::platform::FileReadError::Reason::unreadable)
            throw ARPAError::cannotOpen(file.string());
        throw ARPAError::cannotOpen(file.string(), error.what());
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (!error && size > kMaxARPABytes)
        throw ARPAError::cannotOpen(file.string(), "too large: " + std::to_string(size) + " bytes");
}

// A NaN or infinite score would make every hypothesis that meets it NaN or infinite.
void requireFiniteScores(const ARPALanguageModel &model, const std::filesystem::path &file) {
    const auto check = [&](const ARPALanguageModel::Entry &entry, const std::string &ngram) {
        for (const float value : {entry.logProb, entry.backoff})
            if (!std::isfinite(value))
                throw ARPAError::nonFiniteScore(file.string(), value, "\"" + ngram + "\"");
    };
    for (const auto &[word, entry] : model.unigrams)
        check(entry, word);
    for (const auto &[first, followers] : model.bigrams)
        for (const auto &[second, entry] : followers)
            check(entry, first + " " + second);
}

} // namespace

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path &file) {
    requireARPAFile(file);
    ARPALineReader reader(file);
    if (!reader.isOpen())
        throw ARPAError::cannotOpen(file.string());
    ARPALanguageModel model;
    std::string section;
    while (const auto bytes = reader.readLine()) {
        if (!platform::text::isValidUtf8(*bytes)) {
            // One damaged line must not cut the model short: the entries after it count as well.
            arpaLogger().warning("Skipping ARPA line that is not valid UTF-8: " + platform::text::repairedUtf8(*bytes));
            continue;
        }
        const std::string line = platform::text::trimmedBlanksAndLineEnds(*bytes);
        if (line.empty() || line.rfind("\\data\\", 0) == 0)
            continue;
        if (line == "\\end\\")
            break;
        if (line.front() == '\\') {
            section = line;
            continue;
        }
        if (line.rfind("ngram ", 0) == 0)
            continue;
        readNgram(model, section, line);
    }
    requireFiniteScores(model, file);
    return model;
}

float ARPALanguageModel::score(const std::string &word, const std::optional<std::string> &prev) const {
    float backoff = 0;
    if (prev) {
        if (const auto first = bigrams.find(*prev); first != bigrams.end())
            if (const auto pair = first->second.find(word); pair != first->second.end())
                return pair->second.logProb;
        if (const auto previous = unigrams.find(*prev); previous != unigrams.end())
            backoff = previous->second.backoff;
    }
    const auto unigram = unigrams.find(word);
    return backoff + (unigram != unigrams.end() ? unigram->second.logProb : unkLogProb);
}

} // namespace sonvale
