#include "GrammarBuild.hpp"

#include "BuildQueue.hpp"
#include "BuildResources.hpp"
#include "Builders.hpp"
#include "Export.hpp"
#include "GrammarChecks.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dictel::grammars {

namespace {

namespace gw = grammar_writer;

constexpr std::uint64_t kMegabyte = 1024 * 1024;

// The memory a grammar build may take at once: the smaller of a fixed ceiling, which keeps the build's
// peak under 8 GB on any number of cores, and three quarters of what the machine has available.
constexpr std::uint64_t kBudgetCeiling = 7680 * kMegabyte;

// The peak resident memory of each bundled grammar's build on its own (its transducers under
// construction, the tables they are made from and its binary), measured with the sources of December
// 2026 and rounded up. The five large classifiers are what matters: with the ceiling above, English and
// French never run beside each other or beside German, and at most two of them run at once. A grammar
// not listed is taken to be small.
struct MeasuredPeak {
    fst::GrammarId id;
    std::uint64_t megabytes;
};
constexpr MeasuredPeak kMeasuredPeaks[] = {
    {fst::GrammarId::en_classify, 5000}, {fst::GrammarId::fr_classify, 4300}, {fst::GrammarId::de_classify, 2800},
    {fst::GrammarId::es_classify, 2450}, {fst::GrammarId::hi_classify, 700},  {fst::GrammarId::zh_classify, 200},
};
constexpr std::uint64_t kSmallGrammarPeak = 128 * kMegabyte;

std::uint64_t expected_peak(fst::GrammarId id) {
    for (const auto &peak : kMeasuredPeaks) {
        if (peak.id == id)
            return peak.megabytes * kMegabyte;
    }
    return kSmallGrammarPeak;
}

// What the build holds counts as free for it: the budget is three quarters of the memory available now
// plus the build's own, so that grammars already being built do not shrink it.
std::uint64_t memory_budget() {
    const auto available = available_memory_bytes();
    if (!available)
        return kBudgetCeiling;
    return std::min(kBudgetCeiling, (*available + resident_memory_bytes().value_or(0)) / 4 * 3);
}

std::filesystem::path partial_path(const std::filesystem::path &out_folder, fst::GrammarId id) {
    return out_folder / (std::string(fst::grammar_file_name(id)) + ".partial");
}

void write_file(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Builds, sorts, checks and writes one grammar beside its final name, then lets its memory go.
void build_and_write(const GrammarSource &source, const std::filesystem::path &source_folder,
                     const std::filesystem::path &out_folder) {
    const std::string name(fst::grammar_file_name(source.id));
    try {
        gw::TransducerBinary binary = [&] {
            Fst fst = source.build(source_folder);
            sort_by_input(fst);
            return to_binary(fst);
        }();
        gw::check_grammar(name, binary);
        write_file(partial_path(out_folder, source.id), binary.bytes());
    } catch (const std::exception &error) {
        throw std::runtime_error("grammar " + name + ": " + error.what());
    }
}

void require_every_grammar(const std::vector<GrammarSource> &sources) {
    for (std::size_t index = 0; index < fst::grammar_count; ++index) {
        const auto id = static_cast<fst::GrammarId>(index);
        if (std::none_of(sources.begin(), sources.end(), [id](const GrammarSource &source) { return source.id == id; }))
            throw std::runtime_error("grammar " + std::string(fst::grammar_file_name(id)) + ": no source builds it");
    }
}

// Every source built and written as `<name>.partial`, as many at once as the usable cores and the memory
// budget allow: a grammar's bytes depend only on its source, so the result is the same as one after the
// other. Each grammar's memory is returned to the system once it is written, so that the next ones can
// use it. The first failure in source order is thrown.
void build_all(const std::vector<GrammarSource> &sources, const std::filesystem::path &source_folder,
               const std::filesystem::path &out_folder) {
    std::vector<std::uint64_t> peaks;
    for (const auto &source : sources)
        peaks.push_back(expected_peak(source.id));
    BuildQueue queue(std::move(peaks), memory_budget);
    std::vector<std::exception_ptr> failures(sources.size());
    const auto work = [&] {
        while (const auto index = queue.take()) {
            try {
                build_and_write(sources[*index], source_folder, out_folder);
            } catch (...) {
                failures[*index] = std::current_exception();
            }
            malloc_trim(0);
            queue.finished(*index);
        }
    };
    const std::size_t workers = std::clamp<std::size_t>(usable_cores(), 1, std::max<std::size_t>(sources.size(), 1));
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < workers; ++i)
        threads.emplace_back(work);
    work();
    for (auto &thread : threads)
        thread.join();
    for (const auto &failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

void remove_partials(const std::vector<GrammarSource> &sources, const std::filesystem::path &out_folder) {
    std::error_code ignored;
    for (const auto &source : sources)
        std::filesystem::remove(partial_path(out_folder, source.id), ignored);
}

} // namespace

int run_grammar_build(int argc, char **argv, const std::vector<GrammarSource> &sources) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " <grammar source folder> <out folder>\n";
        return 2;
    }
    const std::filesystem::path source_folder = argv[1];
    const std::filesystem::path out_folder = argv[2];
    try {
        require_every_grammar(sources);
        std::filesystem::create_directories(out_folder);
        try {
            build_all(sources, source_folder, out_folder);
        } catch (...) {
            remove_partials(sources, out_folder);
            throw;
        }
        for (const auto &source : sources)
            std::filesystem::rename(partial_path(out_folder, source.id), out_folder / fst::grammar_file_name(source.id));
    } catch (const std::exception &error) {
        std::cerr << argv[0] << ": " << error.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace dictel::grammars
