/*
 * Answers feature lookups from one name-ordered map, which the constructors fill and retain prunes
 * in place.
 */
#include "platform/ml/MLDictionaryFeatureProvider.hpp"

#include <utility>

namespace sonvale::platform::ml {

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary)
    : dictionary_(std::move(dictionary)) {}

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(const std::map<std::string, MLMultiArray> &arrays) {
    for (const auto &[name, array] : arrays)
        dictionary_.emplace(name, MLFeatureValue(array));
}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto &entry : dictionary_)
        names.insert(entry.first);
    return names;
}

// Uses find, so asking for an unknown name adds no entry; a hit is returned as its own
// MLFeatureValue, which stays valid after a later set or retain.
std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(const std::string &name) const {
    const auto found = dictionary_.find(name);
    if (found == dictionary_.end())
        return std::nullopt;
    return found->second;
}

// keep runs while the map is being walked, so it must not change this provider.
void MLDictionaryFeatureProvider::retain(const std::function<bool(const std::string &)> &keep) {
    std::erase_if(dictionary_, [&](const auto &entry) { return !keep(entry.first); });
}

} // namespace sonvale::platform::ml
