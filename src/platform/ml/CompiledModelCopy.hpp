#pragma once

#include <filesystem>

namespace sonvale::platform::ml {

// The compiled form of a model for one load. A compiled folder is used where it is; a package is
// compiled into a temporary folder that is removed, with the folder the compiler made for it, when
// this copy goes away, however the load ended. A loaded model holds its weights, so nothing of the
// temporary copy is needed afterwards.
class CompiledModelCopy {
public:
    explicit CompiledModelCopy(const std::filesystem::path &source);
    ~CompiledModelCopy();
    CompiledModelCopy(const CompiledModelCopy &) = delete;
    CompiledModelCopy &operator=(const CompiledModelCopy &) = delete;

    const std::filesystem::path &folder() const noexcept { return folder_; }
    bool isTemporary() const noexcept { return isTemporary_; }

private:
    std::filesystem::path folder_;
    bool isTemporary_ = false;
};

} // namespace sonvale::platform::ml
