/*
 * Runs the grammar command-line programs as child processes and checks their exit status, their
 * messages and the files they leave. The fixture gives each test a folder of its own, and the
 * helpers quote paths, run a command and read files back whole. One test compares a fresh build
 * with the embedded grammars, and others take a small English pair through the driver and the case
 * runner. The rest cover missing grammars, a malformed case list and the generated number tables.
 */
#include "fst/GrammarId.hpp"
#include "fst/Grammars.hpp"
#include "fst/Transducer.hpp"
#include "fst/driver/Normalize.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

namespace dictel::test {
namespace {

namespace fs = std::filesystem;

// The checked-in grammar sources, which serve both as input to the builds and as the reference for
// the generated tables.
const fs::path kGrammarSources = fs::path(SONVALE_SOURCE_DIR) / "dictel" / "grammars";

struct Run {
    // Stays -1 when the command could not be started or did not exit normally, so it cannot be
    // mistaken for an exit code.
    int status = -1;
    std::string output;
};

// Runs a command line, collecting its standard output and error.
Run run(const std::string &command) {
    Run result;
    // Standard error is merged into the pipe because popen passes on standard output only, and the
    // tests search the output for error messages.
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    // Reads until fread gives 0, so the child can write more than a pipe holds without blocking
    // before pclose waits for it.
    while (const auto read = std::fread(buffer, 1, sizeof buffer, pipe))
        result.output.append(buffer, read);
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code: on Linux an exit with 1 arrives as 256. A
    // child ended by a signal has no exit code and gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Single quotes make the shell take a path with blanks as one argument.
std::string quoted(const fs::path &path) {
    return "'" + path.string() + "'";
}

// Reads in binary so the bytes stay as they are. A file that cannot be opened gives an empty
// string and no error, so callers must check for that where it matters.
std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test an empty folder before it runs and removes the folder afterwards.
class GrammarBuild : public testing::Test {
protected:
    void SetUp() override {
        // The process number and the test's name keep test runs at the same time out of each
        // other's folders.
        folder_ = fs::temp_directory_path() / ("dictel-grammar-build-" + std::to_string(getpid()) + "-" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process numbers come round again, so a folder left by a run that broke off could bear
        // the same name.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The bundled blob as a fresh build folder would make it.
    std::string fresh_blob(const std::string &name) {
        // Failures here are recorded with EXPECT because ASSERT needs a function that returns
        // void. After a failed step the function still goes on, and a missing blob comes back as
        // an empty string.
        const auto built = folder_ / name;
        const auto build = run(quoted(DICTEL_GRAMMAR_BUILD) + " " + quoted(kGrammarSources) + " " + quoted(built));
        EXPECT_EQ(build.status, 0) << build.output;
        const auto embed = run(quoted(DICTEL_EMBED_GRAMMARS) + " " + quoted(built) + " " + quoted(built / "blob") + " " +
                               quoted(built / "blob.cpp"));
        EXPECT_EQ(embed.status, 0) << embed.output;
        return read_file(built / "blob");
    }

    fs::path folder_;
};

// The bundled grammars came from the build's own run of the grammar build, so a second, fresh run in
// another folder giving the same bytes shows that two builds agree.
TEST_F(GrammarBuild, AFreshBuildGivesTheEmbeddedBytes) {
    const std::string fresh = fresh_blob("fresh");
    std::string embedded;
    // Joins the embedded grammars in the order of their ids, so the blob must hold them in that
    // order with nothing in between.
    for (std::size_t i = 0; i < fst::grammar_count; ++i) {
        const auto member = fst::embedded_member(static_cast<fst::GrammarId>(i));
        embedded.append(reinterpret_cast<const char *>(member.data()), member.size());
    }
    // Without this check, an empty blob and empty embedded members would count as equal.
    ASSERT_FALSE(fresh.empty());
    // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message.
    EXPECT_TRUE(fresh == embedded) << "a fresh build differs from the bundled grammars";
}

TEST_F(GrammarBuild, TheToyEnglishPairNormalizesThroughTheDriverAndTheCaseRunner) {
    const auto built = folder_ / "toy";
    const auto build = run(quoted(DICTEL_TOY_GRAMMAR_BUILD) + " " + quoted(kGrammarSources) + " " + quoted(built));
    ASSERT_EQ(build.status, 0) << build.output;
    const auto classifier = fst::Transducer::read(read_file(built / "en_classify.fst"));
    const auto verbalizer = fst::Transducer::read(read_file(built / "en_verbalize.fst"));
    ASSERT_TRUE(classifier && verbalizer);
    EXPECT_EQ(fst::driver::normalize(*classifier, *verbalizer, nullptr, "I have 2 apples.", " "), "I have two apples.");
    // 999 becomes words here, while the case list below expects 1000 to stay in digits.
    EXPECT_EQ(fst::driver::normalize(*classifier, *verbalizer, nullptr, "999 red, 10 blue", " "),
              "nine hundred ninety-nine red, ten blue");

    const auto passing = folder_ / "passing.txt";
    // Only two of these lines are cases: the comment and the blank line must not be counted, and
    // blanks around the two texts do not matter. The temporary stream closes at the end of the
    // statement, so the file is complete before the runner opens it.
    std::ofstream(passing) << "# digits become words\nI have 2 apples. => I have two apples.\n\n"
                              "  0 or 1000 =>  zero or 1000\n";
    const auto failing = folder_ / "failing.txt";
    std::ofstream(failing) << "a 1 => a one\nb 2 => b too\nc 3 => c tree\n";
    const std::string runner = quoted(DICTEL_CASES) + " --classifier " + quoted(built / "en_classify.fst") +
                               " --verbalizer " + quoted(built / "en_verbalize.fst") + " ";
    const auto passed = run(runner + quoted(passing));
    EXPECT_EQ(passed.status, 0) << passed.output;
    EXPECT_NE(passed.output.find("2 of 2 cases pass"), std::string::npos) << passed.output;
    const auto failed = run(runner + quoted(failing));
    EXPECT_EQ(failed.status, 1) << failed.output;
    for (const char *reported : {"line 2: b 2", "expected: b too", "actual:   b two", "line 3: c 3", "1 of 3 cases pass"})
        EXPECT_NE(failed.output.find(reported), std::string::npos) << reported << " in:\n" << failed.output;
}

// No language passes text through for want of a grammar: a build that lacks one of the sixteen fails
// naming it and writes nothing, and the bundling step refuses a folder without every grammar file.
TEST_F(GrammarBuild, AMissingGrammarFailsTheBuildAndTheBundling) {
    const auto built = folder_ / "pair-only";
    const auto build = run(quoted(DICTEL_TOY_GRAMMAR_BUILD) + " " + quoted(kGrammarSources) + " " + quoted(built) +
                           " --pair-only");
    EXPECT_EQ(build.status, 1) << build.output;
    EXPECT_NE(build.output.find("grammar de_classify.fst: no source builds it"), std::string::npos) << build.output;
    EXPECT_FALSE(fs::exists(built / "en_classify.fst"));

    // The folder exists but is empty, so the refusal comes from the absent grammar files and not
    // from an absent folder.
    const auto empty = folder_ / "empty";
    fs::create_directories(empty);
    const auto embed = run(quoted(DICTEL_EMBED_GRAMMARS) + " " + quoted(empty) + " " + quoted(empty / "blob") + " " +
                           quoted(empty / "blob.cpp"));
    EXPECT_EQ(embed.status, 1) << embed.output;
    EXPECT_NE(embed.output.find("de_classify.fst"), std::string::npos) << embed.output;
    EXPECT_FALSE(fs::exists(empty / "blob"));
}

TEST_F(GrammarBuild, TheCaseRunnerRejectsAMalformedList) {
    const auto list = folder_ / "bad.txt";
    std::ofstream(list) << "a => a\nno arrow here\n";
    const auto result = run(quoted(DICTEL_CASES) + " --lang en " + quoted(list));
    // Status 2 marks a list that cannot be read, apart from status 1 for cases that fail.
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.output.find("line 2"), std::string::npos) << result.output;
}

TEST_F(GrammarBuild, TheNumberTableGeneratorReproducesTheCommittedTables) {
    const auto generated = folder_ / "tables";
    const auto result = run(quoted(DICTEL_NUMBER_TABLES) + " " + quoted(generated));
    ASSERT_EQ(result.status, 0) << result.output;
    // Counted so that a generator that exits with 0 but writes nothing does not pass.
    int tables = 0;
    for (const auto &entry : fs::recursive_directory_iterator(generated)) {
        if (!entry.is_regular_file())
            continue;
        // The generator's folder has the same layout as the sources, so the relative path of a
        // table finds its committed twin. Only tables that the generator writes are compared.
        const auto committed = kGrammarSources / fs::relative(entry.path(), generated);
        EXPECT_TRUE(read_file(entry.path()) == read_file(committed)) << committed << " differs from a fresh run";
        ++tables;
    }
    EXPECT_GE(tables, 14); // at least cardinals and scales for each of the seven languages
}

} // namespace
} // namespace dictel::test
