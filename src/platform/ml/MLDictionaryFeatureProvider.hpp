#pragma once

#include "platform/ml/MLFeatureProvider.hpp"

#include <functional>
#include <map>
#include <string>

namespace sonvale::platform::ml {

// A feature provider over a dictionary of named values. Arrays are shared with the caller, not copied.
class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    MLDictionaryFeatureProvider() = default;
    explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary);
    explicit MLDictionaryFeatureProvider(const std::map<std::string, MLMultiArray> &arrays);

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string &name) const override;

    const std::map<std::string, MLFeatureValue> &dictionary() const noexcept { return dictionary_; }
    // Sets or replaces a value; replacing one allocates nothing.
    void set(const std::string &name, MLFeatureValue value) { dictionary_[name] = std::move(value); }
    // Removes the values whose names `keep` turns down.
    void retain(const std::function<bool(const std::string &)> &keep);

private:
    std::map<std::string, MLFeatureValue> dictionary_;
};

} // namespace sonvale::platform::ml
