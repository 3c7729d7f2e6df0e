#pragma once

#include "Sonvale/Shared/Download/DownloadProgress.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace sonvale {

class AppLogger;
class Repo;

// Fetches a recognizer's repository into the default model store and returns its folder. Unless `force`,
// a folder that `complete` accepts is kept as it is ("<label> models already present at: <folder>");
// `force` fetches every file again and replaces the folder only once the new copy is complete (an outage
// keeps it as it was; see ModelHub::downloadAfresh). The fetch is logged as "Downloading <label> models
// from HuggingFace..." and "Successfully downloaded <label> models".
std::filesystem::path downloadModelSet(const Repo &repo, const std::optional<std::string> &variant,
                                       const std::string &label, bool force,
                                       const std::function<bool(const std::filesystem::path &)> &complete,
                                       const DownloadProgressHandler &progressHandler, const AppLogger &logger);

} // namespace sonvale
