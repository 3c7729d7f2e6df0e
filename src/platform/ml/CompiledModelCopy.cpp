/*
 * Compiles a model on construction and discards the result on destruction if its path differs from
 * the source.
 */
#include "platform/ml/CompiledModelCopy.hpp"

#include "platform/ml/MLModel.hpp"

namespace sonvale::platform::ml {

// folder_ must stay declared before isTemporary_, whose initializer reads it.
CompiledModelCopy::CompiledModelCopy(const std::filesystem::path &source)
    : folder_(MLModel::compileModel(source)), isTemporary_(folder_ != source) {}

CompiledModelCopy::~CompiledModelCopy() {
    if (!isTemporary_)
        return;
    MLModel::discardCompiledModel(folder_);
}

} // namespace sonvale::platform::ml
