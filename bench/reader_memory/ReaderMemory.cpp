// Peak memory of reading one crafted file as large as its reader allows, shaped to cost the most once
// read: a one-line Mandarin custom lexicon, a lexicon of many short lines, pinyin phrase and single
// tables of distinct entries, segmenter emissions, and JSON of empty objects (the most memory a parsed
// byte can take) at the 32 MiB and 16 MiB bounds. Reported per file: its size, the peak resident memory
// while it was read, and whether the reader refused it. One file per run, so each peak is its own.
//
//     bench_reader_memory <lexicon-line | lexicon-lines | phrases | singles | emissions | json-32 | json-16>

#include "Sonvale/Shared/SystemInfo.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "platform/core/JsonReader.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace sonvale;

constexpr std::size_t kMiB = 1u << 20;

void appendU16(std::string &out, unsigned value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void appendU32(std::string &out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The n-th of the CJK ideographs U+4E00... as UTF-8.
std::string ideograph(std::uint32_t n) {
    const std::uint32_t c = 0x4E00 + n % 20902;
    return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
}

std::string lexiconLines(std::size_t bytes) {
    std::string text;
    for (std::uint32_t n = 0; text.size() + 16 < bytes; ++n)
        text += ideograph(n / 20902) + ideograph(n) + " a1\n";
    return text;
}

std::string phrases(std::size_t bytes) {
    std::string data;
    for (std::uint32_t n = 0; data.size() + 10 <= bytes; ++n) {
        appendU16(data, 6);
        data += ideograph(n / 20902) + ideograph(n);
        data.push_back(0); // no syllables
    }
    return data;
}

std::string singles(std::size_t bytes) {
    std::string data;
    for (std::uint32_t n = 1; data.size() + 5 <= bytes && n <= 0x10FFFF; ++n) {
        if (n >= 0xD800 && n <= 0xDFFF)
            continue;
        appendU32(data, n);
        data.push_back(0);
    }
    return data;
}

std::string emissions(std::size_t bytes) {
    std::string data;
    for (std::uint32_t n = 1; data.size() + 20 <= bytes && n <= 0x10FFFF; ++n) {
        if (n >= 0xD800 && n <= 0xDFFF)
            continue;
        appendU32(data, n);
        for (int state = 0; state < 4; ++state)
            appendU32(data, 0xC0000000u); // -2.0f
    }
    return data;
}

std::string emptyObjects(std::size_t bytes) {
    std::string text = "[{}";
    while (text.size() + 4 <= bytes)
        text += ",{}";
    return text + "]";
}

void write(const fs::path &file, const std::string &bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

} // namespace

int main(int argc, char **argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    const fs::path folder = fs::temp_directory_path() / ("reader-memory-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // Each file is made only for its own run.
    struct Case {
        std::function<std::string()> bytes;
        std::function<void()> read;
    };
    const auto lexicon = [&] { MandarinCustomLexicon::load(folder / "file"); };
    const std::map<std::string, Case> cases{
        {"lexicon-line", {[] { return std::string(4 * kMiB, 'a'); }, lexicon}},
        {"lexicon-lines", {[] { return lexiconLines(4 * kMiB); }, lexicon}},
        {"phrases",
         {[] { return phrases(32 * kMiB); },
          [&] { MandarinPinyinDict::load(folder / "pinyin_single.bin", folder / "file"); }}},
        {"singles",
         {[] { return singles(16 * kMiB); },
          [&] { MandarinPinyinDict::load(folder / "file", folder / "pinyin_phrases.bin"); }}},
        {"emissions", {[] { return emissions(16 * kMiB); }, [&] { MandarinJiebaHmmTables::load(folder / "hmm"); }}},
        {"json-32", {[] { return emptyObjects(32 * kMiB); }, [&] { ::platform::readJsonFile(folder / "file"); }}},
        {"json-16",
         {[] { return emptyObjects(16 * kMiB); }, [&] { ::platform::readJsonFile(folder / "file", {16 * kMiB}); }}},
    };
    const auto found = cases.find(kind);
    if (found == cases.end()) {
        std::fprintf(stderr, "usage: bench_reader_memory <lexicon-line|lexicon-lines|phrases|singles|emissions|"
                             "json-32|json-16>\n");
        return 2;
    }
    std::uintmax_t size = 0;
    {
        const std::string bytes = found->second.bytes();
        size = bytes.size();
        write(folder / "file", bytes);
        write(folder / "hmm-emit", bytes);
    }
    write(folder / "pinyin_single.bin", singles(64));
    write(folder / "pinyin_phrases.bin", phrases(64));
    fs::create_directories(folder / "hmm");
    write(folder / "hmm" / "jieba_hmm_start.bin", std::string(16, '\0'));
    write(folder / "hmm" / "jieba_hmm_trans.bin", std::string(64, '\0'));
    fs::rename(folder / "hmm-emit", folder / "hmm" / "jieba_hmm_emit.bin");
    const auto before = static_cast<double>(SystemInfo::currentResidentMemoryBytes().value_or(0));
    std::string outcome = "read";
    try {
        found->second.read();
    } catch (const std::exception &error) {
        outcome = std::string("refused: ") + std::string(error.what()).substr(0, 160);
    }
    fs::remove_all(folder);
    std::printf("%s: %.1f MiB file, peak %.0f MB (%.0f MB before it was read), %s\n", kind.c_str(), static_cast<double>(size) / kMiB,
                static_cast<double>(SystemInfo::peakResidentMemoryBytes().value_or(0)) / 1e6,
                before / 1e6, outcome.c_str());
    return 0;
}
