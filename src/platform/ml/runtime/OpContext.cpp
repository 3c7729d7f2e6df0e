/*
 * Gives the defaults of OpContext: the optional hooks answer as a context that folds, keeps and
 * hands over nothing, and the typed readers are built on the virtual has and input. Implementing
 * those two therefore serves the readers, while a context with more to offer overrides the hooks.
 */
#include "platform/ml/runtime/OpContext.hpp"

#include "platform/ml/runtime/KernelError.hpp"

namespace sonvale::platform::ml {

bool OpContext::isConstant(const std::string &) const {
    return false;
}

std::shared_ptr<const void> OpContext::derived(const std::function<std::shared_ptr<const void>()> &make) const {
    return make();
}

const Tensor *OpContext::fusedResidual() const {
    return nullptr;
}

std::optional<Tensor> OpContext::takeInput(const std::string &) const {
    return std::nullopt;
}

bool OpContext::fusedRelu() const {
    return false;
}

bool OpContext::reusesUnchangedWork() const {
    return false;
}

// The fallback applies only when the operand is absent; one that is present is read and converted.
std::int64_t OpContext::intOr(const std::string &name, std::int64_t fallback) const {
    return has(name) ? input(name).asInt() : fallback;
}

double OpContext::floatOr(const std::string &name, double fallback) const {
    return has(name) ? input(name).asDouble() : fallback;
}

bool OpContext::boolOr(const std::string &name, bool fallback) const {
    return has(name) ? input(name).asBool() : fallback;
}

// Replaces `parts` with a fresh list; a context that can fill the caller's storage overrides this.
void OpContext::tupleInto(const std::string &name, std::vector<Tensor> &parts) const {
    parts = tuple(name);
}

std::string OpContext::stringOr(const std::string &name, const std::string &fallback) const {
    if (!has(name))
        return fallback;
    const Tensor &value = input(name);
    if (!value.isString())
        throw KernelError("operand '" + name + "' must be a string");
    return value.str();
}

std::vector<std::int64_t> OpContext::ints(const std::string &name) const {
    return input(name).toInts();
}

Shape OpContext::dims(const std::string &name) const {
    return input(name).toShape();
}

std::optional<std::vector<std::int64_t>> OpContext::intsIfPresent(const std::string &name) const {
    if (!has(name))
        return std::nullopt;
    return ints(name);
}

} // namespace sonvale::platform::ml
