#pragma once

#include "Sonvale/ProxySettings.hpp"
#include "platform/core/Error.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sonvale {

// Where the model hub is and how its addresses are made: the base address (set by a caller, else from
// REGISTRY_URL or MODEL_REGISTRY_URL, else the public hub), the repository and revision overrides,
// the address builders and the proxy settings of the hub client. Process-wide and lock-guarded, so
// it may be written while other threads build addresses, though callers normally set it up first.
class ModelRegistry {
public:
    using Overrides = std::map<std::string, std::string>;

    enum class ErrorCode { invalidURL };

    class Error : public platform::Error {
    public:
        // "Invalid URL construction: " and the rejected text.
        explicit Error(std::string rejectedText);
        ErrorCode errorCode() const noexcept { return ErrorCode::invalidURL; }
        const std::string &rejectedText() const noexcept { return rejectedText_; }

    private:
        std::string rejectedText_;
    };

    static constexpr std::string_view defaultBaseURL = "https://huggingface.co";

    ModelRegistry() = delete;

    // The caller's base address when set, else REGISTRY_URL, else MODEL_REGISTRY_URL (each taken as it
    // is, an empty value included), else the public hub. The environment is read at every call.
    static std::string baseURL();
    static void setBaseURL(std::string url);
    // Goes back to the environment lookup.
    static void clearBaseURL();

    static Overrides repoOverrides();
    static void setRepoOverrides(Overrides overrides);
    static Overrides revisionOverrides();
    static void setRevisionOverrides(Overrides overrides);

    // The builders join their parts unchanged; a text that is no valid URL throws Error.
    // baseURL/<mapped repo>/resolve/<revision>/<filePath>
    static std::string resolveModel(std::string_view repoPath, std::string_view filePath, std::string_view revision);
    // baseURL/api/models/<mapped repo>/<path>
    static std::string apiModels(std::string_view repoPath, std::string_view path);
    // baseURL/api/datasets/<dataset>/<path>
    static std::string apiDatasets(std::string_view datasetPath, std::string_view path);
    // baseURL/datasets/<dataset>/resolve/<revision>/<filePath>
    static std::string resolveDataset(std::string_view datasetPath, std::string_view filePath,
                                      std::string_view revision);
    // baseURL/datasets/<dataset>/resolve/<revision>, unchecked.
    static std::string resolveDatasetBase(std::string_view datasetPath, std::string_view revision);

    // A path inside a repository, escaped for use as a URL path: every byte other than letters, digits,
    // "-._~", "!$&'()*+,;=", ":", "@" and "/" becomes %XX.
    static std::string percentEncodedPath(std::string_view path);

    // The repository path with the longest matching override applied: a key matches the whole path or
    // the path's start followed by "/", and the rest of the path is kept.
    static std::string mapRepoPath(std::string_view path);
    // The revision of the longest matching override key, or `defaultRevision`.
    static std::string mapRevision(std::string_view path, std::string_view defaultRevision);

    // Proxies from https_proxy and http_proxy; none when neither gives a usable one.
    static std::optional<ProxySettings> configureProxySettings();
    // The settings of one proxy address for the type "HTTPS" or "HTTP"; none, with a warning, for an
    // address without host or explicit port.
    static std::optional<ProxySettings> parseProxyURL(std::string_view url, std::string_view type);
};

} // namespace sonvale
