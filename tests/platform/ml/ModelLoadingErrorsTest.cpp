/*
 * Writes small model folders with ModelWriter, then loads them through MLModel, either damaged on
 * disk or holding programs that ask for too much memory or arithmetic. Refusals must arrive as
 * MLModelError, and most tests also look for a fragment of the message, so that a model refused
 * for the wrong reason fails the test. Undamaged folders and small sizes run beside them to show
 * that the checks do not refuse valid work. The last test changes random bytes and accepts either
 * a run or an MLModelError.
 */
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace sonvale::platform::ml {
namespace {

namespace fs = std::filesystem;
using namespace writer;

std::string readText(const fs::path &path) {
    // Binary mode keeps the bytes as they are, since the same helper reads the weight file as well
    // as the text files.
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

void writeText(const fs::path &path, const std::string &text) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << text;
}

// Changes the first occurrence only. The assertion guards against a case that silently damages
// nothing because the writer's text has changed, but it returns from this helper alone and the
// calling test goes on.
void replaceInFile(const fs::path &path, const std::string &from, const std::string &to) {
    std::string text = readText(path);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    writeText(path, text);
}

void patchBytes(const fs::path &path, std::size_t offset, const std::string &bytes) {
    std::string data = readText(path);
    // Replaces as many bytes as it writes, so the file keeps its size and later offsets stay
    // valid. An offset beyond the end of the data makes std::string::replace throw
    // std::out_of_range.
    data.replace(offset, bytes.size(), bytes);
    writeText(path, data);
}

// A valid model whose 16-float weight sits in the weight file at record offset 64.
void writeWeighted(const fs::path &folder) {
    ModelWriter model;
    std::vector<float> weight(16, 0.5f);
    // The damage cases search for pieces of the text this program produces, such as "mul(", "y =
    // w", "uint64(64)" and "tensor<fp32, [16]>(BLOB", so changing names, type or shape here means
    // changing those cases too.
    model.input("x", DType::fp32, {16})
        .constant("w", DType::fp32, {16}, weight)
        .op("mul", {{"x", ref("x")}, {"y", ref("w")}}, {{"y", DType::fp32, {16}}})
        .output("y");
    model.write(folder);
}

// One kind of damage: the function gets the path of a freshly written valid folder and spoils it,
// and message is a fragment the resulting load error must contain.
struct Case {
    std::string name;
    std::function<void(const fs::path &)> damage;
    std::string message;
};

TEST(ModelLoading, DamagedFoldersFailWithAClearMessage) {
    const std::string blobPath = "@model_path/weights/weight.bin";
    // The weight holds 16 × 4 = 64 bytes of data in a record that starts at 64. Cutting the file
    // to 150 bytes keeps the start of that record but not all of its data, whereas an offset of 72
    // points 8 bytes into the record, where no sentinel is found. The two path cases differ as
    // well: one begins at the model folder and climbs out of it, the other does not begin there at
    // all.
    const std::vector<Case> cases{
        {"truncated blob", [](const fs::path &f) { fs::resize_file(f / "weights/weight.bin", 150); },
         "past the end of the file"},
        {"bad sentinel", [](const fs::path &f) { patchBytes(f / "weights/weight.bin", 64, "\x01\x02\x03\x04"); },
         "bad blob sentinel"},
        {"offset past the end",
         [](const fs::path &f) { replaceInFile(f / "model.mil", "uint64(64)", "uint64(1048576)"); },
         "past the end of the file"},
        {"offset inside a record",
         [](const fs::path &f) { replaceInFile(f / "model.mil", "uint64(64)", "uint64(72)"); }, "bad blob sentinel"},
        {"path leaving the folder",
         [&](const fs::path &f) { replaceInFile(f / "model.mil", blobPath, "@model_path/../../../etc/passwd"); },
         "leaves the model folder"},
        {"absolute path", [&](const fs::path &f) { replaceInFile(f / "model.mil", blobPath, "/etc/passwd"); },
         "not inside the model folder"},
        {"shape product overflow",
         [](const fs::path &f) {
             // The dimensions are 2^30, 2^34 and 2^4, so their product of 2^68 does not fit in 64
             // bits. A wrapped product could look small, hence a message of its own.
             replaceInFile(f / "model.mil", "tensor<fp32, [16]>(BLOB",
                           "tensor<fp32, [1073741824, 17179869184, 16]>(BLOB");
         },
         "overflows"},
        {"oversized tensor",
         [](const fs::path &f) {
             // Here the product is 2^16 × 2^16 × 2^4 = 2^36, which 64 bits hold easily, so this
             // case reaches the limit on the number of elements and not the overflow check.
             replaceInFile(f / "model.mil", "tensor<fp32, [16]>(BLOB", "tensor<fp32, [65536, 65536, 16]>(BLOB");
         },
         "elements"},
        {"declared type differs",
         [](const fs::path &f) {
             replaceInFile(f / "model.mil", "tensor<fp32, [16]>(BLOB", "tensor<fp16, [16]>(BLOB");
         },
         "does not match the declared fp16"},
        {"declared size differs",
         [](const fs::path &f) { replaceInFile(f / "model.mil", "tensor<fp32, [16]>(BLOB", "tensor<fp32, [8]>(BLOB"); },
         "blob size 64 does not match"},
        {"weight file version",
         [](const fs::path &f) { patchBytes(f / "weights/weight.bin", 4, std::string("\x07\0\0\0", 4)); },
         "unsupported weight file version"},
        {"unknown op", [](const fs::path &f) { replaceInFile(f / "model.mil", "mul(", "frobnicate("); },
         "unsupported operation 'frobnicate' for opset ios18"},
        {"op newer than the opset",
         [](const fs::path &f) {
             // Both edits are needed: the operation is refused for the older opset named in the
             // message, so the program must declare ios16 as well as call slice_update.
             replaceInFile(f / "model.mil", "main<ios18>", "main<ios16>");
             replaceInFile(f / "model.mil", "mul(", "slice_update(");
         },
         "unsupported operation 'slice_update' for opset ios16"},
        {"opset from the future",
         [](const fs::path &f) { replaceInFile(f / "model.mil", "main<ios18>", "main<ios99>"); },
         "unknown opset 'ios99'"},
        {"undefined variable", [](const fs::path &f) { replaceInFile(f / "model.mil", "y = w", "y = nowhere"); },
         "uses undefined 'nowhere'"},
        {"truncated program", [](const fs::path &f) { fs::resize_file(f / "model.mil", 120); }, "model.mil line"},
        {"deep nesting",
         [](const fs::path &f) {
             // 500 brackets opened and closed around a single number, well formed apart from the
             // depth. The parser has to stop with an error before the nesting can exhaust the
             // stack.
             replaceInFile(f / "model.mil", "y = w",
                           "y = tensor<fp32, [1]>(" + std::string(500, '[') + "1" + std::string(500, ']') + ")");
         },
         "nesting too deep"},
        {"encrypted program",
         [](const fs::path &f) { writeText(f / "model.mil", std::string("\x8f\x01\x00\x7fsecret", 10)); },
         "encrypted models are not supported"},
        {"neural-network model",
         [](const fs::path &f) {
             // With model.mil still present the folder would look like an ordinary program, so it
             // goes before the other kind of model file is put in.
             fs::remove(f / "model.mil");
             writeText(f / "model.espresso.net", "{\"layers\":[]}");
         },
         "unsupported model type"},
        {"broken metadata", [](const fs::path &f) { writeText(f / "metadata.json", "[{\"inputSchema\": "); },
         "metadata.json is not valid JSON"},
        {"metadata nested too deeply",
         [](const fs::path &f) { writeText(f / "metadata.json", std::string(300000, '[') + std::string(300000, ']')); },
         "metadata.json nests deeper than"},
        {"metadata that is a FIFO",
         [](const fs::path &f) {
             // mkfifo fails when the name already exists, so the regular file has to go first.
             fs::remove(f / "metadata.json");
             ASSERT_EQ(::mkfifo((f / "metadata.json").c_str(), 0600), 0);
         },
         "metadata.json is not a regular file"},
        {"no program", [](const fs::path &f) { fs::remove(f / "model.mil"); }, "has no model.mil"},
    };
    // Every case starts from a newly written folder, so damage does not add up. Only MLModelError
    // is caught: another exception type escapes the loop and fails the test.
    for (const Case &c : cases) {
        sonvale::testing::TemporaryDirectory directory;
        const fs::path folder = directory / "Damaged.mlmodelc";
        writeWeighted(folder);
        c.damage(folder);
        try {
            MLModel::load(folder);
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const MLModelError &error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
            // The folder name must appear in the message whatever the damage was, so that a user
            // can tell which model failed.
            EXPECT_NE(std::string(error.what()).find("cannot load Damaged.mlmodelc"), std::string::npos)
                << error.what();
        }
    }
}

TEST(ModelLoading, AWeightPathToAPipeIsRefusedWithoutBlocking) {
    sonvale::testing::TemporaryDirectory directory;
    const fs::path folder = directory / "Piped.mlmodelc";
    writeWeighted(folder);
    fs::remove(folder / "weights/weight.bin");
    // Opening a FIFO for reading normally waits until a writer appears, and none does here. If the
    // loader opened the path without checking the kind of file, this test would hang instead of
    // failing.
    ASSERT_EQ(::mkfifo((folder / "weights/weight.bin").c_str(), 0600), 0);
    EXPECT_THROW(MLModel::load(folder), MLModelError);
}

TEST(ModelLoading, TheUndamagedFolderLoadsAndAMissingOneDoesNot) {
    sonvale::testing::TemporaryDirectory directory;
    writeWeighted(directory / "Good.mlmodelc");
    EXPECT_NO_THROW(MLModel::load(directory / "Good.mlmodelc"));
    EXPECT_THROW(MLModel::load(directory / "Missing.mlmodelc"), MLModelError);
}

TEST(ModelLoading, RelativeSegmentsThatStayInsideTheFolderAreAccepted) {
    sonvale::testing::TemporaryDirectory directory;
    const fs::path folder = directory / "Inside.mlmodelc";
    writeWeighted(folder);
    // The path climbs out of weights and comes straight back, so it still names the same file.
    // This keeps the refusal of paths that leave the folder from turning into a refusal of every
    // "..".
    replaceInFile(folder / "model.mil", "@model_path/weights/weight.bin", "@model_path/weights/../weights/weight.bin");
    EXPECT_NO_THROW(MLModel::load(folder));
}

TEST(ModelLoading, SymlinkedWeightsOutsideTheFolderAreRefused) {
    sonvale::testing::TemporaryDirectory directory;
    const fs::path folder = directory / "Linked.mlmodelc";
    writeWeighted(folder);
    // The real weight file is moved and linked back, so the link resolves to valid bytes. The load
    // can then fail only because of where the target lies, which the text of the path does not
    // show.
    fs::rename(folder / "weights/weight.bin", directory / "outside.bin");
    fs::create_symlink(directory / "outside.bin", folder / "weights/weight.bin");
    EXPECT_THROW(MLModel::load(folder), MLModelError);
}

// A few bytes of program asking a prediction for far more memory than a speech model needs: a constant
// fill, then element-wise work keeping every value alive to the end.
void writeMemoryHungry(const fs::path &folder, std::int64_t elements) {
    ModelWriter model;
    // The input has one element and is broadcast. Since c, d and y read earlier results again, a,
    // b, c and d are all alive while d is computed, which makes four values of 4 × elements bytes
    // each.
    model.input("x", DType::fp32, {1})
        .op("fill", {{"shape", ints({elements})}, {"value", f32(1)}}, {{"a", DType::fp32, {elements}}})
        .op("add", {{"x", ref("a")}, {"y", ref("x")}}, {{"b", DType::fp32, {elements}}})
        .op("mul", {{"x", ref("b")}, {"y", ref("a")}}, {{"c", DType::fp32, {elements}}})
        .op("add", {{"x", ref("c")}, {"y", ref("b")}}, {{"d", DType::fp32, {elements}}})
        .op("add", {{"x", ref("d")}, {"y", ref("a")}}, {{"y", DType::fp32, {elements}}})
        .output("y");
    model.write(folder);
}

TEST(ModelLoading, APredictionOverItsMemoryLimitFailsClearly) {
    // One run: the size of each intermediate value in fp32 elements, the limit set for a
    // prediction, and whether the run should succeed under it.
    struct Budget {
        std::int64_t elements;
        std::int64_t limitBytes;
        bool fits;
    };
    // In the third case a value takes 2^18 × 4 bytes = 1 MiB, so four live values need 4 MiB
    // against a limit of 3 MiB. A check of each allocation by itself would let it through. The
    // last case runs the same program under 16 MiB, which shows that the limit and not the program
    // caused the refusal.
    const std::vector<Budget> cases{
        {1 << 16, 4 << 20, true},  // 256 KiB values under 4 MiB
        {1 << 20, 4 << 20, false}, // one 4 MiB value does not fit beside the input
        {1 << 18, 3 << 20, false}, // 1 MiB values, each fitting alone, four of them live at once
        {1 << 18, 16 << 20, true},
    };
    MLMultiArray input({1}, MLMultiArrayDataType::float32);
    input.assignFloats(std::vector<float>{2.0f});
    for (const Budget &c : cases) {
        sonvale::testing::TemporaryDirectory directory;
        writeMemoryHungry(directory / "Hungry.mlmodelc", c.elements);
        MLModelConfiguration configuration;
        configuration.predictionMemoryLimitBytes = c.limitBytes;
        // Loading stands outside the try block because the limit belongs to predictions: even a
        // program that will not fit has to load.
        const auto model = MLModel::load(directory / "Hungry.mlmodelc", configuration);
        const MLDictionaryFeatureProvider features({{"x", MLFeatureValue(input)}});
        if (c.fits) {
            // a = 1, b = 3, c = 3, d = 6, y = 7
            EXPECT_FLOAT_EQ(model->prediction(features)->featureValue("y")->multiArrayValue()->toFloats().back(), 7.0f);
            continue;
        }
        try {
            model->prediction(features);
            ADD_FAILURE() << c.elements << " elements ran under " << c.limitBytes << " bytes";
        } catch (const MLModelError &error) {
            EXPECT_NE(std::string(error.what()).find("over its limit of"), std::string::npos) << error.what();
        }
    }
}

TEST(ModelLoading, TheDefaultLimitRefusesAGigabyteFillBeforeMakingIt) {
    sonvale::testing::TemporaryDirectory directory;
    // 2^30 fp32 elements make 4 GiB for the first value alone. No limit is configured here, so the
    // default one has to refuse it.
    writeMemoryHungry(directory / "Hungry.mlmodelc", std::int64_t{1} << 30);
    const auto model = MLModel::load(directory / "Hungry.mlmodelc");
    MLMultiArray input({1}, MLMultiArrayDataType::float32);
    EXPECT_THROW(model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(input)}})), MLModelError);
}

// A few hundred bytes of program: three products of a filled [n, n] matrix, each n³ multiply-adds.
void writeProductChain(const fs::path &bundle, std::int64_t n) {
    ModelWriter model;
    model.input("x", DType::fp32, {1})
        .constantInts("size", DType::int32, {2}, {n, n})
        .op("fill", {{"shape", ref("size")}, {"value", f32(1.0f)}}, {{"a", DType::fp32, {n, n}}})
        .op("matmul", {{"x", ref("a")}, {"y", ref("a")}}, {{"b", DType::fp32, {n, n}}})
        .op("matmul", {{"x", ref("b")}, {"y", ref("a")}}, {{"c", DType::fp32, {n, n}}})
        .op("matmul", {{"x", ref("c")}, {"y", ref("b")}}, {{"d", DType::fp32, {n, n}}})
        .op("add", {{"x", ref("d")}, {"y", ref("x")}}, {{"y", DType::fp32, {n, n}}})
        .output("y");
    model.write(bundle);
}

TEST(ModelLoading, AProgramOfAbsurdArithmeticIsRefusedAtLoad) {
    sonvale::testing::TemporaryDirectory directory;
    // Three products of 10240² matrices (400 MiB each, under the memory limit): 3.2 × 10¹² multiply-adds.
    writeProductChain(directory / "Products.mlmodelc", 10240);
    // 10240³ is about 1.074 × 10¹², and three products make 3.221 × 10¹², the 3221 billion in the
    // message. Two products already pass 2000 billion, so the figure also shows that the whole
    // program is added up.
    try {
        MLModel::load(directory / "Products.mlmodelc");
        ADD_FAILURE() << "loaded";
    } catch (const MLModelError &error) {
        EXPECT_NE(std::string(error.what()).find("3221 billion multiply-adds, more than the limit of 2000 billion"),
                  std::string::npos)
            << error.what();
    }
    writeProductChain(directory / "Small.mlmodelc", 16);
    // Left unassigned: the expected result is d + x with x at the zero a new array holds.
    MLMultiArray input({1}, MLMultiArrayDataType::float32);
    const auto small = MLModel::load(directory / "Small.mlmodelc");
    // a holds ones: b = a·a holds 16, c = b·a 16², d = c·b 16⁴.
    EXPECT_FLOAT_EQ(
        small->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(input)}}))->multiArray("y")->toFloats()[0],
        65536.0f);
}

TEST(ModelLoading, WorkThatDependsOnTheInputsIsCountedBeforeItRuns) {
    // Attention of one-wide rows over as many keys as the inputs hold: 2 · rows · keys multiply-adds.
    sonvale::testing::TemporaryDirectory directory;
    ModelWriter model;
    for (const char *name : {"q", "k", "v"})
        model.rangeInput(name, DType::fp32, {1, 4, 1}, {{1, 1}, {1, -1}, {1, 1}});
    model
        .op("scaled_dot_product_attention", {{"query", ref("q")}, {"key", ref("k")}, {"value", ref("v")}},
            {{"y", DType::fp32, {1, -1, 1}}})
        .output("y");
    model.write(directory / "Attention.mlmodelc");
    const auto loaded = MLModel::load(directory / "Attention.mlmodelc");
    // The same array serves as query, key and value, so rows and keys are equal and the cost grows
    // with the square of rows: 2 · 4 · 4 = 32 for the small run, 2 · 1200000² = 2.88 × 10¹² for
    // the large one.
    const auto run = [&](std::int64_t rows) {
        const MLMultiArray rowsArray({1, rows, 1}, MLMultiArrayDataType::float32);
        return loaded->prediction(MLDictionaryFeatureProvider(
            {{"q", MLFeatureValue(rowsArray)}, {"k", MLFeatureValue(rowsArray)}, {"v", MLFeatureValue(rowsArray)}}));
    };
    EXPECT_EQ(run(4)->multiArray("y")->count(), 4);
    try {
        run(1200000); // 2.9 × 10¹² multiply-adds from inputs of 4.8 MB
        ADD_FAILURE() << "the attention ran";
    } catch (const MLModelError &error) {
        EXPECT_NE(std::string(error.what()).find("multiply-adds would pass the limit"), std::string::npos)
            << error.what();
    }
}

} // namespace
} // namespace sonvale::platform::ml

namespace sonvale::platform::ml {
namespace {

// Random one-byte damage anywhere in the program, the metadata or the weights: every outcome is a load or
// prediction error, or a run.
TEST(ModelLoading, RandomlyDamagedProgramsNeverEscapeAsOtherFailures) {
    ModelWriter model;
    // The program mixes a weight slice, broadcasting, negative indices and axes, and a flexible
    // first dimension, so that a changed digit or sign can reach many different checks in the
    // loader and the operations.
    model.rangeInput("x", DType::fp32, {1, 4}, {{1, 2}, {4, 4}})
        .constant("w", DType::fp16, {12}, std::vector<float>(12, 0.25f))
        .op("slice_by_size", {{"x", ref("w")}, {"begin", ints({0})}, {"size", ints({4})}}, {{"w4", DType::fp16, {4}}})
        .op("mul", {{"x", ref("x")}, {"y", ref("w4")}}, {{"scaled", DType::fp32, {-1, 4}}})
        .op("gather", {{"x", ref("scaled")}, {"indices", ints({0, -1})}, {"axis", i32(1)}},
            {{"picked", DType::fp32, {-1, 2}}})
        .op("reduce_sum", {{"x", ref("picked")}, {"axes", ints({-1})}, {"keep_dims", boolean(true)}},
            {{"y", DType::fp32, {-1, 1}}})
        .output("y");
    sonvale::testing::TemporaryDirectory directory;
    const fs::path folder = directory / "Fuzzed.mlmodelc";
    model.write(folder);
    const std::vector<std::string> files{"model.mil", "metadata.json", "weights/weight.bin"};
    std::vector<std::string> originals;
    for (const auto &file : files)
        originals.push_back(readText(folder / file));
    MLMultiArray input({1, 4}, MLMultiArrayDataType::float32);
    // A fixed seed and unsigned arithmetic, which wraps at 2^32, give the same sequence on every
    // run, so a failing round can be repeated.
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    const std::string replacements = "0123456789-[](),=<>?;\"x ";
    for (int round = 0; round < 400; ++round) {
        const std::size_t file = next() % files.size();
        std::string damaged = originals[file];
        // The weight file may receive any byte value. The two text files receive digits and
        // punctuation of their own syntax, because such damage more often gets past the first
        // reading and into later checks. The new byte may equal the old one, in which case the
        // round runs the intact model.
        const char byte = file == 2 ? static_cast<char>(next()) : replacements[next() % replacements.size()];
        damaged[next() % damaged.size()] = byte;
        writeText(folder / files[file], damaged);
        try {
            const auto loaded = MLModel::load(folder);
            // Damage can leave a model that loads but cannot run, so the prediction belongs inside
            // the try block too. Its result is not checked, since a changed digit may rightly
            // change the values.
            loaded->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(input)}}));
        } catch (const MLModelError &) {
        }
        // Restoring the file keeps every round at one damaged byte. Without it the damage would
        // pile up, and soon no round would get past the parser.
        writeText(folder / files[file], originals[file]);
    }
}

} // namespace
} // namespace sonvale::platform::ml
