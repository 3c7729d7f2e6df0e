#include "Sonvale/Diarizer/Offline/OfflineDiarizerModels.hpp"

#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Diarizer/Offline/OfflineProfiling.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/NumberFormat.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace sonvale {
namespace {

using platform::ml::MLComputeUnits;

const AppLogger &modelsLogger() {
    static const AppLogger logger("OfflineDiarizerModels");
    return logger;
}

const char *computeUnitsLabel(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly:
        return ".cpuOnly";
    case MLComputeUnits::cpuAndGPU:
        return ".cpuAndGPU";
    case MLComputeUnits::all:
        return ".all";
    case MLComputeUnits::cpuAndNeuralEngine:
        return ".cpuAndNeuralEngine";
    }
    return ".unknown";
}

// The named models in order; the first one missing fails with its short name.
std::vector<OfflineDiarizerModels::ModelPointer>
takeModels(const OfflineDiarizerModels::LoadedModels &loaded,
           const std::vector<std::pair<std::string, std::string>> &fileAndShortNames) {
    std::vector<OfflineDiarizerModels::ModelPointer> models;
    for (const auto &[file, shortName] : fileAndShortNames) {
        const auto found = loaded.find(file);
        if (found == loaded.end() || !found->second)
            throw OfflineDiarizationError::modelNotLoaded(shortName);
        models.push_back(found->second);
    }
    return models;
}

std::optional<std::filesystem::path> findParametersFile(const std::filesystem::path &root) {
    const std::string folder = Repo(Repo::diarizer).folderName();
    const std::array candidates{
        root / OfflineDiarizerModels::pldaParametersFile,
        root / folder / OfflineDiarizerModels::pldaParametersFile,
        root / (folder + "-coreml") / OfflineDiarizerModels::pldaParametersFile,
        root / (folder + "-offline") / OfflineDiarizerModels::pldaParametersFile,
    };
    for (const auto &candidate : candidates) {
        std::error_code error;
        if (std::filesystem::exists(candidate, error))
            return candidate;
    }
    return std::nullopt;
}

// The parameters hold one base64 vector of a few kilobytes; anything near this size is not them.
constexpr std::uintmax_t kMaxParametersBytes = std::uintmax_t{16} << 20;

int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Standard base64 that skips characters outside the alphabet (line breaks, blanks). Padding ends the
// data; a dangling single character is not base64.
std::optional<std::string> decodeBase64Leniently(const std::string &text) {
    std::string bytes;
    std::uint32_t buffer = 0;
    int bits = 0;
    int symbols = 0;
    for (const unsigned char c : text) {
        if (c == '=')
            break;
        const int value = base64Value(c);
        if (value < 0)
            continue;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        ++symbols;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    if (symbols % 4 == 1)
        return std::nullopt;
    return bytes;
}

std::vector<double> littleEndianFloats(const std::string &bytes) {
    std::vector<double> values;
    values.reserve(bytes.size() / 4);
    for (std::size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
        std::uint32_t word = 0;
        for (int b = 3; b >= 0; --b)
            word = (word << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(b)]);
        values.push_back(static_cast<double>(std::bit_cast<float>(word)));
    }
    return values;
}

std::string psiText(const nlohmann::json &parameters) {
    const auto undecodable = [] {
        return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters");
    };
    if (!parameters.is_object())
        throw undecodable();
    const auto tensors = parameters.find("tensors");
    if (tensors == parameters.end() || !tensors->is_object())
        throw undecodable();
    const auto psi = tensors->find("psi");
    if (psi == tensors->end() || !psi->is_object())
        throw undecodable();
    const auto data = psi->find("data_base64");
    if (data == psi->end() || !data->is_string())
        throw undecodable();
    return data->get<std::string>();
}

} // namespace

OfflineDiarizerModels::OfflineDiarizerModels(ModelPointer segmentationModel, ModelPointer fbankModel,
                                             ModelPointer embeddingModel, ModelPointer pldaRhoModel,
                                             std::vector<double> pldaPsi, double compilationDuration)
    : segmentationModel_(std::move(segmentationModel)), fbankModel_(std::move(fbankModel)),
      embeddingModel_(std::move(embeddingModel)), pldaRhoModel_(std::move(pldaRhoModel)), pldaPsi_(std::move(pldaPsi)),
      compilationDuration_(compilationDuration) {}

std::filesystem::path OfflineDiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

OfflineDiarizerModels
OfflineDiarizerModels::load(const std::optional<std::filesystem::path> &directory,
                            const std::optional<platform::ml::MLModelConfiguration> &configuration,
                            const DownloadProgressHandler &progressHandler, const HubLoad &hubLoad,
                            const platform::CancellationToken &cancellation) {
    const auto root = directory.value_or(defaultModelsDirectory());
    modelsLogger().info("Loading offline diarization models from " + root.string());
    const auto start = std::chrono::steady_clock::now();
    const auto units = configuration ? configuration->computeUnits : MLComputeUnits::all;

    const auto main = hubLoad(Repo::diarizer, {"Segmentation.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"}, root,
                              units, std::string(variant), progressHandler, cancellation);
    const auto models = takeModels(main, {{"Segmentation.mlmodelc", "Segmentation"},
                                          {"Embedding.mlmodelc", "Embedding"},
                                          {"PldaRho.mlmodelc", "PldaRho"}});
    const auto fbankLoad = hubLoad(Repo::diarizer, {"FBank.mlmodelc"}, root, MLComputeUnits::cpuOnly,
                                   std::string(variant), progressHandler, cancellation);
    const auto fbank = takeModels(fbankLoad, {{"FBank.mlmodelc", "FBank"}}).front();
    auto psi = loadPLDAPsi(root);

    const double compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    modelsLogger().info("Offline diarization models ready (compile: " + platform::formatFixed(compilationDuration, 3) +
                        "s, computeUnits: segmentation/embedding/plda=" + computeUnitsLabel(units) +
                        ", fbank=.cpuOnly)");
    return OfflineDiarizerModels(models[0], fbank, models[1], models[2], std::move(psi), compilationDuration);
}

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const std::filesystem::path &root) {
    const auto file = findParametersFile(root);
    if (!file)
        throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + root.string());
    nlohmann::json parameters;
    try {
        parameters = ::platform::readJsonFile(*file, {kMaxParametersBytes});
    } catch (const ::platform::JsonReadError &error) {
        throw OfflineDiarizationError::processingFailed(std::string("Cannot read the PLDA parameters: ") + error.what());
    }
    const auto bytes = decodeBase64Leniently(psiText(parameters));
    if (!bytes)
        throw OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters");
    if (bytes->size() < 4)
        throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");
    auto psi = littleEndianFloats(*bytes);
    const bool allFinite = std::all_of(psi.begin(), psi.end(), [](double v) { return std::isfinite(v); });
    if (psi.size() != pldaDimension || !allFinite)
        throw OfflineDiarizationError::processingFailed("PLDA psi must hold " + std::to_string(pldaDimension) +
                                                        " finite values, found " + std::to_string(psi.size()) +
                                                        (allFinite ? "" : " with non-finite ones"));
    return psi;
}

} // namespace sonvale
