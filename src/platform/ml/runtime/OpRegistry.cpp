/*
 * Looks up an operation's kernel by name and opset, with a shared built-in table that is filled on
 * first use and only read afterwards.
 */
#include "platform/ml/runtime/OpRegistry.hpp"

namespace sonvale::platform::ml {

const OpRegistry &OpRegistry::builtin() {
    static const OpRegistry registry = [] {
        OpRegistry built;
        registerBuiltinOps(built);
        return built;
    }();
    return registry;
}

void OpRegistry::add(const std::string &name, int sinceOpset, Kernel kernel, bool runsAtLoad) {
    definitions_[name][sinceOpset] = OpDefinition{kernel, runsAtLoad};
}

const OpDefinition *OpRegistry::find(const std::string &name, int opset) const {
    const auto versions = definitions_.find(name);
    if (versions == definitions_.end())
        return nullptr;
    // With definitions at 15 and 17, opset 16 stops at 17 and steps back to 15; opset 14 finds
    // nothing old enough.
    auto newest = versions->second.upper_bound(opset);
    if (newest == versions->second.begin())
        return nullptr;
    return &std::prev(newest)->second;
}

} // namespace sonvale::platform::ml
