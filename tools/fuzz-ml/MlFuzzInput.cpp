/*
 * Turns one fuzz input into one run of a parser, file reader or model. feed() strips the first
 * byte and hands the rest to the target it selects; targets whose reader takes a path first write
 * the bytes below scratch(). The file names there are fixed and reused from input to input, so
 * each target must replace what the previous run left, and two threads must not call feed() at
 * once. Refusals end quietly, while other exceptions leave feed() and reach the fuzzer.
 */
#include "MlFuzzInput.hpp"

#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Diarizer/Offline/PLDAParametersReader.hpp"

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/mil/MilParser.hpp"
#include "platform/ml/package/ModelProto.hpp"
#include "platform/ml/runtime/WeightFile.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <unistd.h>

namespace sonvale::platform::ml::fuzzing {

namespace fs = std::filesystem;

namespace {

// A per-process scratch folder, so parallel fuzzing jobs never share files.
const fs::path &scratch() {
    // The static initializer runs once, so later calls reuse the path and the folder. /dev/shm is
    // memory-backed on Linux, which keeps the writes made for each input off the disk.
    static const fs::path folder = [] {
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path path = base / ("sonvale-fuzz-ml-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

void writeFile(const fs::path &path, const std::uint8_t *data, std::size_t size) {
    // Truncation keeps the tail of a longer earlier input out of this one. The stream closes on
    // return, before a caller opens the file for reading.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
}

void parse(const std::uint8_t *data, std::size_t size) {
    // The view carries its length, so the input needs no terminator and may hold zero bytes.
    mil::parseProgram(std::string_view(reinterpret_cast<const char *>(data), size));
}

void readBlob(const std::uint8_t *data, std::size_t size) {
    // Eight bytes of offset and one that describes the tensor; exactly nine leave an empty weight
    // file.
    if (size < 9)
        return;
    std::uint64_t offset;
    // Copied rather than cast, because the input pointer need not be aligned for a 64-bit read.
    std::memcpy(&offset, data, sizeof offset);
    const fs::path file = scratch() / "weight.bin";
    writeFile(file, data + 9, size - 9);
    const WeightFile weights(file);
    mil::MilType declared;
    static constexpr mil::DType types[] = {mil::DType::fp32, mil::DType::fp16, mil::DType::int8, mil::DType::uint8};
    // The low two bits pick the type and the upper six the first extent: 14 gives 14 % 4 = 2,
    // int8, and 14 >> 2 = 3, shape {3, 2}. Bytes below 4 give an extent of zero.
    declared.dtype = types[data[8] % 4];
    declared.shape = {static_cast<std::int64_t>(data[8] >> 2), 2};
    // The offset goes in unchecked, so positions beyond the end of the file are tried too.
    weights.read(offset, declared);
}

void runModel(const std::uint8_t *data, std::size_t size) {
    // The first zero byte ends the text: "ab\0cd" gives two bytes of program and "cd" as weights.
    // Without one, the whole input is program text and the weight file is empty.
    const auto *separator = static_cast<const std::uint8_t *>(std::memchr(data, 0, size));
    const std::size_t textSize = separator ? static_cast<std::size_t>(separator - data) : size;
    const fs::path folder = scratch() / "Fuzz.mlmodelc";
    // Clears what the last input left in the folder, so a result depends on this input alone and a
    // finding can be replayed.
    fs::remove_all(folder);
    fs::create_directories(folder / "weights");
    writeFile(folder / "model.mil", data, textSize);
    const std::size_t weightStart = separator ? textSize + 1 : size;
    writeFile(folder / "weights" / "weight.bin", data + weightStart, size - weightStart);
    const auto model = MLModel::load(folder);
    std::map<std::string, MLMultiArray> inputs;
    for (const auto &[name, description] : model->modelDescription().inputDescriptionsByName) {
        // An input that is not a multi-array cannot be filled here, so the model is loaded but not
        // run.
        if (!description.multiArrayConstraint)
            return;
        // The limit of 4096 elements holds for each input: {64, 64} just passes and {64, 65} stops
        // the run. A zero extent counts as one, so {0, 5000} stops it as well.
        std::int64_t count = 1;
        for (auto extent : description.multiArrayConstraint->shape)
            if (extent < 0 || (count *= std::max<std::int64_t>(extent, 1)) > 4096)
                return;
        inputs.emplace(
            name, MLMultiArray(description.multiArrayConstraint->shape, description.multiArrayConstraint->dataType));
    }
    model->prediction(MLDictionaryFeatureProvider(inputs));
}

// The rest as the metadata.json of a small valid program, which is then loaded and run once.
void loadWithMetadata(const std::uint8_t *data, std::size_t size) {
    // This text has to stay valid, or loading would fail on the program whatever the metadata
    // says. The input name and shape in the prediction below must match it.
    static constexpr std::string_view kProgram = "program(1.3)\n"
                                                 "{\n"
                                                 "    func main<ios18>(tensor<fp32, [1, 4]> x) {\n"
                                                 "        tensor<fp32, [1, 4]> y = relu(x = x);\n"
                                                 "    } -> (y);\n"
                                                 "}\n";
    const fs::path folder = scratch() / "Described.mlmodelc";
    fs::remove_all(folder);
    fs::create_directories(folder);
    writeFile(folder / "model.mil", reinterpret_cast<const std::uint8_t *>(kProgram.data()), kProgram.size());
    writeFile(folder / "metadata.json", data, size);
    const auto model = MLModel::load(folder);
    model->prediction(MLDictionaryFeatureProvider(
        {{"x", MLFeatureValue(MLMultiArray({1, 4}, MLMultiArrayDataType::float32))}}));
}

// The rest as the diarizer's "plda-parameters.json".
void readPldaParameters(const std::uint8_t *data, std::size_t size) {
    const fs::path file = scratch() / "plda-parameters.json";
    writeFile(file, data, size);
    // feed() catches only MLModelError, so this reader's own error type is handled here.
    try {
        PLDAParametersReader::readPsi(file, 128);
    } catch (const OfflineDiarizationError &) {
        // Refused: the expected answer to a damaged file.
    }
}

// A package's protobuf model file, decoded to program text that must then parse.
void decodeModelProto(const std::uint8_t *data, std::size_t size) {
    const auto modelProto = package::decodeModelProto(std::string_view(reinterpret_cast<const char *>(data), size));
    mil::parseProgram(modelProto.programText);
}

} // namespace

void feed(const std::uint8_t *data, std::size_t size) {
    // An empty input has no byte to select a target with.
    if (size == 0)
        return;
    try {
        // The first byte's values 4 and 5 pick the metadata and PLDA targets; every other value keeps its
        // earlier meaning.
        switch (data[0] == 4 || data[0] == 5 ? data[0] : data[0] % 4) {
        // Larger values wrap by remainder: 8 lands here and 6 at case 2.
        case 0:
            parse(data + 1, size - 1);
            break;
        case 1:
            readBlob(data + 1, size - 1);
            break;
        case 2:
            runModel(data + 1, size - 1);
            break;
        case 3:
            decodeModelProto(data + 1, size - 1);
            break;
        case 4:
            loadWithMetadata(data + 1, size - 1);
            break;
        // Only the value 5 gets here, since the remainder gives 0 to 3 and 4 has its own case.
        default:
            readPldaParameters(data + 1, size - 1);
            break;
        }
    } catch (const MLModelError &) {
        // A refusal is the expected answer to malformed input.
    }
}

} // namespace sonvale::platform::ml::fuzzing
