#pragma once

#include <filesystem>

namespace sonvale::platform::ml::writer {

class ModelWriter;

// Writes the model as a source package (`.mlpackage`): `Manifest.json`, the protobuf model file
// `Data/com.apple.CoreML/model.mlmodel` and its `weights/weight.bin`, holding the same program, weights
// and feature descriptions the compiled folder `ModelWriter::write` makes.
void writePackage(const ModelWriter &model, const std::filesystem::path &folder);

} // namespace sonvale::platform::ml::writer
