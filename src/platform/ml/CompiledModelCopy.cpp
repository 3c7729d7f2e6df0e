#include "platform/ml/CompiledModelCopy.hpp"

#include "platform/ml/MLModel.hpp"

#include <system_error>

namespace sonvale::platform::ml {

CompiledModelCopy::CompiledModelCopy(const std::filesystem::path &source)
    : folder_(MLModel::compileModel(source)), isTemporary_(folder_ != source) {}

CompiledModelCopy::~CompiledModelCopy() {
    if (!isTemporary_)
        return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    std::filesystem::remove(folder_.parent_path(), ignored); // only when empty
}

} // namespace sonvale::platform::ml
