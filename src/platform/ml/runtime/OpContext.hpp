#pragma once

#include "platform/ml/runtime/Tensor.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonvale::platform::ml {

class MLMultiArray;

// What an operation sees while it runs: its named operands (inputs, or attributes for operations that
// take their operands as attributes) and, for state operations, the state buffers.
class OpContext {
public:
    virtual ~OpContext() = default;

    virtual const std::string &opType() const = 0;
    // 15 for ios15 ... 18 for ios18.
    virtual int opset() const = 0;
    virtual bool has(const std::string &name) const = 0;
    // The operand; throws `KernelError` when it is absent or a tuple.
    virtual const Tensor &input(const std::string &name) const = 0;
    // The operands of a tuple argument (`values = (a, b)`), or the single operand as a one-item list.
    virtual std::vector<Tensor> tuple(const std::string &name) const = 0;
    // The same into `parts` (emptied first), whose storage a caller keeping the list reuses.
    virtual void tupleInto(const std::string &name, std::vector<Tensor> &parts) const;
    // The state buffer bound to the operand; throws `KernelError` when the operand is not a state.
    virtual MLMultiArray &state(const std::string &name) const = 0;
    // Whether the operand is one of the program's constants: the same tensor in every prediction.
    virtual bool isConstant(const std::string &name) const;
    // Something the operation works out from its constant operands once and keeps for the predictions
    // after (transformed weights, say): what `make` returns the first time, the kept value later. A
    // context that keeps nothing calls `make` every time.
    virtual std::shared_ptr<const void> derived(const std::function<std::shared_ptr<const void>()> &make) const;
    // Steps the interpreter folded into this one: a value of the output's shape to add to it, then a relu
    // of the sum. Contexts that fold nothing answer none and false.
    virtual const Tensor *fusedResidual() const;
    // The operand handed over to the operation when no later step reads it, so that the operation may
    // write its output over the operand's values (when `Tensor::soleHolder` says no one else sees them);
    // none when the operand is needed later or the context cannot tell. Once taken, the operand is gone
    // from the context: references `input` returned for it must not be used any more.
    virtual std::optional<Tensor> takeInput(const std::string &name) const;
    virtual bool fusedRelu() const;
    // Whether the model was loaded to hand on work whose inputs did not change since the last prediction
    // (a decoder run over its whole prefix for every new token): an operation may then keep what it needs
    // to spot work it has already done. Contexts that keep nothing answer false.
    virtual bool reusesUnchangedWork() const;

    std::int64_t intOr(const std::string &name, std::int64_t fallback) const;
    double floatOr(const std::string &name, double fallback) const;
    bool boolOr(const std::string &name, bool fallback) const;
    std::string stringOr(const std::string &name, const std::string &fallback) const;
    std::vector<std::int64_t> ints(const std::string &name) const;
    // The integer operand as a shape (dimensions, axes, a permutation): `ints` without an allocation.
    Shape dims(const std::string &name) const;
    std::optional<std::vector<std::int64_t>> intsIfPresent(const std::string &name) const;
};

} // namespace sonvale::platform::ml
