#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/ARPAError.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/WarningTally.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/core/RegularFileStream.hpp"
#include "platform/text/QuotedLine.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace sonvale {

namespace {

const AppLogger &arpaLogger() {
    static const AppLogger instance("ARPALanguageModel");
    return instance;
}

// A line as read: its bytes, or for a line too long to hold, only its first bytes.
struct ARPALine {
    std::string_view bytes;
    bool overlong = false;
};

// Lines of a file read in chunks of 64 KiB, split at line-feed bytes. Holds at most two chunks in
// memory: a line longer than one chunk (no n-gram line comes near it) is not kept but skipped to its end,
// and handed out as its first bytes marked overlong. A line is a view into the reader's buffer, valid
// until the next call.
class ARPALineReader {
public:
    static constexpr std::size_t chunkSize = 65536;

    explicit ARPALineReader(::platform::RegularFileStream &input) : input_(input) {}

    // The next line (without the line feed), or none at the end of the file.
    std::optional<ARPALine> readLine() {
        for (;;) {
            const std::size_t lineFeed = buffer_.find('\n', scanned_);
            if (lineFeed != std::string::npos) {
                skipIfLongerThanAChunk(lineFeed);
                const std::string_view line(buffer_.data() + begin_, lineFeed - begin_);
                begin_ = scanned_ = lineFeed + 1;
                return endOfLine(line);
            }
            scanned_ = buffer_.size();
            skipIfLongerThanAChunk(scanned_);
            if (skipping_)
                begin_ = scanned_;
            if (eof_) {
                if (!skipping_ && begin_ == buffer_.size())
                    return std::nullopt;
                const std::string_view line(buffer_.data() + begin_, buffer_.size() - begin_);
                begin_ = scanned_ = buffer_.size();
                return endOfLine(line);
            }
            readChunk();
        }
    }

private:
    // Starts skipping the current line when its bytes up to `end` are more than a chunk.
    void skipIfLongerThanAChunk(std::size_t end) {
        if (skipping_ || end - begin_ <= chunkSize)
            return;
        overlongStart_.assign(buffer_, begin_, platform::text::kQuotedLineBytes);
        skipping_ = true;
    }

    ARPALine endOfLine(std::string_view line) {
        if (!skipping_)
            return {line};
        skipping_ = false;
        return {overlongStart_, true};
    }

    // Drops the lines already handed out, then appends up to one chunk.
    void readChunk() {
        buffer_.erase(0, begin_);
        scanned_ -= begin_;
        begin_ = 0;
        const std::size_t kept = buffer_.size();
        buffer_.resize(kept + chunkSize);
        const std::size_t count = input_.read(buffer_.data() + kept, chunkSize);
        buffer_.resize(kept + count);
        eof_ = count == 0;
    }

    ::platform::RegularFileStream &input_;
    std::string buffer_;
    std::size_t begin_ = 0;   // where the next line starts
    std::size_t scanned_ = 0; // bytes from begin_ on known to hold no line feed
    bool eof_ = false;
    bool skipping_ = false; // inside a line too long to keep, whose first bytes are overlongStart_
    std::string overlongStart_;
};

// The line without blanks and line ends at either end. A line that starts and ends with a printable
// ASCII character, as n-gram lines do, is its own trimmed form and costs no copy.
std::string_view trimmedLine(std::string_view bytes, std::string &storage) {
    const auto printableAscii = [](char c) { return c > ' ' && c < 0x7F; };
    if (!bytes.empty() && printableAscii(bytes.front()) && printableAscii(bytes.back()))
        return bytes;
    storage = platform::text::trimmedBlanksAndLineEnds(bytes);
    return storage;
}

// The fields of a line split at tabs, at most `capacity`; `count` says how many the line has in all.
struct TabFields {
    static constexpr std::size_t capacity = 4;
    std::string_view field[capacity];
    std::size_t count = 0;

    explicit TabFields(std::string_view line) {
        for (std::size_t start = 0;; ++count) {
            const std::size_t tab = line.find('\t', start);
            if (count < capacity)
                field[count] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
            if (tab == std::string_view::npos) {
                ++count;
                return;
            }
            start = tab + 1;
        }
    }
};

// The whole field as a decimal floating-point number.
std::optional<float> parsedFloat(std::string_view field) {
    if (field.empty())
        return std::nullopt;
    const char *first = field.data();
    const char *last = field.data() + field.size();
    if (*first == '+')
        ++first;
    float value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

float backoffField(const TabFields &fields, std::size_t index) {
    if (fields.count <= index)
        return 0;
    const auto value = parsedFloat(fields.field[index]);
    return value ? *value * ARPALanguageModel::log10ToNat : 0;
}

enum class Section { other, unigrams, bigrams };

Section sectionNamed(std::string_view line) {
    if (line == "\\1-grams:")
        return Section::unigrams;
    if (line == "\\2-grams:")
        return Section::bigrams;
    return Section::other;
}

void readNgram(ARPALanguageModel &model, Section section, std::string_view line, WarningTally &warnings) {
    const TabFields fields(line);
    const auto first = parsedFloat(fields.field[0]);
    if (!first) {
        warnings.add("Skipping malformed ARPA line: " + platform::text::quotedLine(line));
        return;
    }
    const float logProb = *first * ARPALanguageModel::log10ToNat;
    if (section == Section::unigrams && fields.count >= 2)
        model.unigrams.insert_or_assign(std::string(fields.field[1]),
                                        ARPALanguageModel::Entry{logProb, backoffField(fields, 2)});
    else if (section == Section::bigrams && fields.count >= 3)
        model.bigrams.insert_or_assign(ARPALanguageModel::bigramKey(fields.field[1], fields.field[2]),
                                       ARPALanguageModel::Entry{logProb, backoffField(fields, 3)});
}

// Sizes the table for the count a header line "ngram N=count" announces, so that it fills without
// rehashing. The count is only a hint from the file: it is believed up to the number of lines the
// file could hold at all, and never beyond a table of 64 M entries (a larger model grows as it reads).
void reserveAnnounced(ARPALanguageModel &model, std::string_view line, std::uintmax_t fileBytes) {
    constexpr std::uintmax_t largestReserve = std::uintmax_t{1} << 26;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::string_view order = line.substr(6, equals - 6);
    std::uintmax_t count = 0;
    const char *last = line.data() + line.size();
    if (std::from_chars(line.data() + equals + 1, last, count).ec != std::errc())
        return;
    count = std::min(count, largestReserve);
    // The shortest n-gram line of order n: a digit and n one-byte words, each after a tab, and a line feed.
    if (order == "1")
        model.unigrams.reserve(static_cast<std::size_t>(std::min(count, fileBytes / 4)));
    else if (order == "2")
        model.bigrams.reserve(static_cast<std::size_t>(std::min(count, fileBytes / 6)));
}

// Far above any bigram model this recognizer boosts with.
constexpr std::uintmax_t kMaxARPABytes = 1u << 30;

// The module's error for a file that cannot be opened or read, is not a regular file (a FIFO would
// wait for a writer, a device would read without end) or is too large for the format.
ARPAError readFailure(const std::filesystem::path &file, const ::platform::FileReadError &error) {
    if (error.reason() == ::platform::FileReadError::Reason::unreadable)
        return ARPAError::cannotOpen(file.string());
    return ARPAError::cannotOpen(file.string(), error.what());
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
    for (const auto &[key, entry] : model.bigrams) {
        std::string pair = key;
        std::replace(pair.begin(), pair.end(), '\t', ' ');
        check(entry, pair);
    }
}

ARPALanguageModel readModel(::platform::RegularFileStream &input, WarningTally &warnings) {
    ARPALineReader reader(input);
    ARPALanguageModel model;
    Section section = Section::other;
    std::string trimmed;
    while (const auto read = reader.readLine()) {
        const std::string_view bytes = read->bytes;
        if (read->overlong) {
            warnings.add("Skipping ARPA line longer than " + std::to_string(ARPALineReader::chunkSize) +
                         " bytes: " + platform::text::repairedUtf8(bytes) + "\u2026");
            continue;
        }
        if (!platform::text::isValidUtf8(bytes)) {
            // One damaged line must not cut the model short: the entries after it count as well.
            warnings.add("Skipping ARPA line that is not valid UTF-8: " +
                         platform::text::repairedUtf8(bytes.substr(0, platform::text::kQuotedLineBytes)));
            continue;
        }
        const std::string_view line = trimmedLine(bytes, trimmed);
        if (line.empty() || line.starts_with("\\data\\"))
            continue;
        if (line == "\\end\\")
            break;
        if (line.front() == '\\') {
            section = sectionNamed(line);
            continue;
        }
        if (line.starts_with("ngram ")) {
            reserveAnnounced(model, line, input.size());
            continue;
        }
        readNgram(model, section, line, warnings);
    }
    return model;
}

} // namespace

std::string ARPALanguageModel::bigramKey(std::string_view first, std::string_view second) {
    std::string key;
    key.reserve(first.size() + 1 + second.size());
    key.append(first).append(1, '\t').append(second);
    return key;
}

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path &file) {
    try {
        ::platform::RegularFileStream input(file, kMaxARPABytes);
        WarningTally warnings(arpaLogger());
        ARPALanguageModel model = readModel(input, warnings);
        if (warnings.notLogged() > 0)
            arpaLogger().warning(std::to_string(warnings.notLogged()) + " more ARPA lines of " +
                                 file.filename().string() + " skipped without a warning each (" +
                                 std::to_string(warnings.count()) + " in all)");
        if (model.unigrams.empty() && model.bigrams.empty())
            throw ARPAError::holdsNoNgrams(file.string());
        requireFiniteScores(model, file);
        return model;
    } catch (const ::platform::FileReadError &error) {
        throw readFailure(file, error);
    }
}

float ARPALanguageModel::score(const std::string &word, const std::optional<std::string> &prev) const {
    float backoff = 0;
    if (prev) {
        if (const auto pair = bigrams.find(bigramKey(*prev, word)); pair != bigrams.end())
            return pair->second.logProb;
        if (const auto previous = unigrams.find(*prev); previous != unigrams.end())
            backoff = previous->second.backoff;
    }
    const auto unigram = unigrams.find(word);
    return backoff + (unigram != unigrams.end() ? unigram->second.logProb : unkLogProb);
}

} // namespace sonvale
