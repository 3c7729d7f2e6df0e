#pragma once

#include "platform/ml/runtime/KernelOutputs.hpp"

#include <map>
#include <string>
#include <vector>

namespace sonvale::platform::ml {

class OpContext;

// An operation's implementation: reads its operands, returns its outputs in declaration order.
using Kernel = KernelOutputs (*)(const OpContext &);

struct OpDefinition {
    Kernel kernel = nullptr;
    // Constant producers (const, constexpr_*) run once while the model loads.
    bool runsAtLoad = false;
};

// Operations by name, each with the opsets it exists in. An operation keeps the newest definition at or
// below the opset a function declares. New operation families register themselves in
// `registerBuiltinOps` (BuiltinOps.cpp) without touching the interpreter.
class OpRegistry {
public:
    static const OpRegistry &builtin();

    void add(const std::string &name, int sinceOpset, Kernel kernel, bool runsAtLoad = false);
    // None when the operation does not exist at that opset.
    const OpDefinition *find(const std::string &name, int opset) const;

private:
    std::map<std::string, std::map<int, OpDefinition>> definitions_;
};

// Fills a registry with every operation this runtime implements.
void registerBuiltinOps(OpRegistry &registry);

} // namespace sonvale::platform::ml
