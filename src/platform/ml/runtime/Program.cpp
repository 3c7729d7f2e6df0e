/*
 * Compiles one program function into an ordered list of steps and runs it. The constructor
 * resolves names to constant, value or state slots, runs constant producers at once, then counts
 * work, folds steps together and plans releases and reuse. A run fills a LiveValues with the
 * inputs, executes each step through a StepContext, stores its outputs, drops values after their
 * last reader and moves the results out. Runs leave the steps as they are; the spare storage,
 * derived values and last-run results that they share are guarded by mutexes.
 */
#include "platform/ml/runtime/Program.hpp"

#include "platform/ml/ops/BuiltinOps.hpp"

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/runtime/FloatBufferCache.hpp"
#include "platform/ml/runtime/KernelError.hpp"
#include "platform/ml/runtime/LiteralTensor.hpp"
#include "platform/ml/runtime/NamedTensors.hpp"
#include "platform/ml/runtime/OpContext.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"
#include "platform/ml/runtime/PredictionMemoryBudget.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

namespace sonvale::platform::ml {

namespace {

std::string opsetName(int version) {
    return "ios" + std::to_string(version);
}

// The operand through which a folded-in addend reaches the step that absorbed it; no program can name an
// operand so.
const std::string kAddendOperand = "@addend";
// Marks a value that no step makes, or one without a single reader.
constexpr std::size_t kNoStep = static_cast<std::size_t>(-1);

// What a step whose work was folded into an earlier one does: hands that step's result on.
KernelOutputs forwardInput(const OpContext &context) {
    return {context.input("x")};
}
// Folded steps point at this definition, so it lives at file level rather than inside a function.
const OpDefinition kForward{forwardInput, false};

bool isFp32OfRank(const mil::MilType &type, std::size_t rank) {
    return type.isTensor() && type.dtype == mil::DType::fp32 && !type.variadicRank && type.shape.size() == rank;
}

// Stricter than isFp32OfRank: each dimension must be known, because the residual fold compares
// whole shapes before any tensor exists.
bool isFixedFp32(const mil::MilType &type) {
    if (!type.isTensor() || type.dtype != mil::DType::fp32 || type.variadicRank)
        return false;
    return std::find(type.shape.begin(), type.shape.end(), mil::kUnknownDim) == type.shape.end();
}

std::string describeOperation(const mil::MilOperation &operation) {
    std::string text = "operation " + operation.type;
    if (!operation.outputs.empty())
        text += " '" + operation.outputs[0].name + "'";
    return text + " (model.mil line " + std::to_string(operation.line) + ")";
}

} // namespace

// A kernel may answer in another element type; the result is cast to the declared one here, so
// later steps can rely on the declaration. Strings and non-tensor types pass through unchecked.
Tensor conformToDeclared(Tensor tensor, const mil::MilType &declared) {
    if (!declared.isTensor() || tensor.isString())
        return tensor;
    Tensor result = tensor.dtype() == declared.dtype ? std::move(tensor) : tensor.castTo(declared.dtype);
    if (declared.variadicRank)
        return result;
    // Declared [1, ?, 80] accepts [1, 37, 80] but refuses [1, 37, 64], and [1, 80] fails on rank
    // before any dimension is compared.
    bool matches = result.rank() == declared.shape.size();
    for (std::size_t i = 0; matches && i < declared.shape.size(); ++i)
        matches = declared.shape[i] == mil::kUnknownDim || declared.shape[i] == result.shape()[i];
    if (!matches) {
        throw KernelError("produced shape " + shapeText(result.shape()) + " where " + declared.text() +
                          " was declared");
    }
    return result;
}

// The values of one prediction, with the memory they hold counted against its budget. A value that views
// the storage of one of its step's operands (a reshape, say) is not counted twice.
class CompiledFunction::LiveValues {
public:
    // Takes storage left by an earlier run when there is some, so its vectors keep their capacity.
    // The budget member becomes the calling thread's current one, so the object has to be made and
    // destroyed on the thread that runs the steps.
    LiveValues(const CompiledFunction &function, std::int64_t limitBytes, double multiplyAddsLeft)
        : function_(function), budget_(limitBytes), multiplyAddsLeft_(multiplyAddsLeft) {
        {
            std::lock_guard lock(function_.spareMutex_);
            if (!function_.spareStorage_.empty()) {
                storage_ = std::move(function_.spareStorage_.back());
                function_.spareStorage_.pop_back();
            }
        }
        // A spare's values were emptied by the destructor, but its charges may be left over from
        // the last run, so they are all set back to 0.
        storage_.values.resize(function_.valueCount_);
        storage_.charged.assign(function_.valueCount_, 0);
        storage_.sinks.clear();
        storage_.pending.clear();
    }
    ~LiveValues() {
        // Tensors are dropped before the lock is taken, so freeing large values does not hold up
        // other runs, and the spare keeps no tensor alive.
        for (auto &value : storage_.values)
            value = Tensor();
        std::lock_guard lock(function_.spareMutex_);
        // The constructor of CompiledFunction reserved this many places, so the push does not
        // reallocate inside a destructor.
        if (function_.spareStorage_.size() < kSpareValueStorage)
            function_.spareStorage_.push_back(std::move(storage_));
    }
    LiveValues(const LiveValues &) = delete;
    LiveValues &operator=(const LiveValues &) = delete;

    const std::vector<Tensor> &all() const noexcept { return values_; }
    // Lists kept with the values from one run to the next, so that a steady stream of runs with sinks
    // allocates none.
    std::vector<PendingSink> &sinks() noexcept { return storage_.sinks; }
    std::vector<PendingSink> &pending() noexcept { return storage_.pending; }
    const Tensor &operator[](std::uint32_t index) const { return values_[index]; }

    // Replacing a value first takes off its old charge. The new tensor and charge are stored
    // before the budget is asked, so when that throws the books still agree and a later release
    // takes off the right amount.
    void hold(std::uint32_t index, Tensor tensor, bool viewsOperand) {
        release(index);
        charged_[index] = viewsOperand ? 0 : tensor.byteSize();
        values_[index] = std::move(tensor);
        budget_.add(charged_[index]);
    }
    void release(std::uint32_t index) noexcept {
        // Releasing twice takes off 0 the second time, which happens when a step took its operand
        // and the release plan lists it too.
        budget_.remove(charged_[index]);
        charged_[index] = 0;
        values_[index] = Tensor();
    }
    // The value moved out to a step that takes it over; its memory is counted again as the step's output.
    Tensor take(std::uint32_t index) noexcept {
        budget_.remove(charged_[index]);
        charged_[index] = 0;
        return std::move(values_[index]);
    }

    // Work a step is about to do beyond what was counted at load; throws `KernelError` past the limit.
    void chargeMultiplyAdds(double count) {
        // With 100 left, a step of 100 still runs and leaves 0; one of 101 is refused before it
        // starts.
        if (count > multiplyAddsLeft_) {
            throw KernelError("its " + std::to_string(static_cast<std::int64_t>(count)) +
                              " multiply-adds would pass the limit of one prediction");
        }
        multiplyAddsLeft_ -= count;
    }

    // The run was asked to hand on work whose inputs did not change since the last one.
    bool reusesUnchangedWork = false;

private:
    const CompiledFunction &function_;
    ValueStorage storage_;
    // These name the vectors inside storage_ and stay bound when storage_ is assigned from a
    // spare. A memberwise copy would bind them to the source object instead, so the class must
    // stay uncopyable.
    std::vector<Tensor> &values_ = storage_.values;
    std::vector<std::int64_t> &charged_ = storage_.charged;
    PredictionMemoryBudget budget_;
    double multiplyAddsLeft_;
};

// What the last run that reused work leaves for the next one: a private copy of each input that a
// reusable step reads (the caller's arrays may change once the run is over), and the outputs of the
// reusable steps whose inputs had not changed since the run before, by step position.
struct CompiledFunction::Reused {
    // Runs on several threads may share one compiled function; each reads and replaces both maps
    // under this lock.
    std::mutex mutex;
    std::map<std::string, Tensor> inputs;
    // Keyed by position in steps_, so that list must not change once a run has filled this.
    std::map<std::size_t, std::vector<Tensor>> outputs;
};

namespace {

// The same element type, shape and bits (so 0 and -0 differ, and a NaN equals only the same NaN).
bool sameValues(const Tensor &a, const Tensor &b) {
    if (a.dtype() != b.dtype() || a.shape() != b.shape() || a.isFloat() != b.isFloat())
        return false;
    if (a.isString())
        return a.str() == b.str();
    const void *left = a.isFloat() ? static_cast<const void *>(a.f()) : static_cast<const void *>(a.i());
    const void *right = b.isFloat() ? static_cast<const void *>(b.f()) : static_cast<const void *>(b.i());
    if (left == nullptr || right == nullptr)
        return left == right;
    return std::memcmp(left, right, static_cast<std::size_t>(a.byteSize())) == 0;
}

// A tensor with the same values in storage of its own, which no caller can change later.
Tensor privateCopy(const Tensor &tensor) {
    if (!tensor.isBorrowed())
        return tensor; // owned storage is never written after the tensor is made
    return Tensor::representable(tensor.dtype(), tensor.shape(),
                                 std::vector<float>(tensor.f(), tensor.f() + tensor.count()));
}

// Goes by the name prefix, so random_normal matches; such a step has to draw anew in each run, and
// planReuse leaves it out.
bool isRandom(const std::string &opType) {
    return opType.rfind("random_", 0) == 0;
}

} // namespace

// The operands of one step as its kernel sees them. It holds references into the compiled function
// and the run's values, so it lives only for one execute call and a kernel must not keep it.
class CompiledFunction::StepContext : public OpContext {
public:
    // `live` is null for a step run once at load on constants alone.
    StepContext(const CompiledFunction &function, const Step &step, LiveValues *live, std::size_t position,
                std::map<std::string, MLMultiArray> *states)
        : function_(function), step_(step), live_(live), values_(live != nullptr ? live->all() : noValues()),
          position_(position), states_(states), operation_(function.source_.operations[step.operation]) {}

    const std::string &opType() const override { return operation_.type; }
    int opset() const override { return function_.source_.opsetVersion; }
    bool has(const std::string &name) const override { return step_.operands.count(name) != 0; }

    const Tensor &input(const std::string &name) const override {
        const Operand &operand = find(name);
        if (operand.isTuple || operand.slots.size() != 1)
            throw KernelError("operand '" + name + "' is a tuple");
        return tensorAt(operand.slots[0], name);
    }

    std::vector<Tensor> tuple(const std::string &name) const override {
        std::vector<Tensor> tensors;
        tupleInto(name, tensors);
        return tensors;
    }

    void tupleInto(const std::string &name, std::vector<Tensor> &parts) const override {
        const Operand &operand = find(name);
        parts.clear();
        parts.reserve(operand.slots.size());
        for (const Slot &slot : operand.slots)
            parts.push_back(tensorAt(slot, name));
    }

    MLMultiArray &state(const std::string &name) const override {
        const Operand &operand = find(name);
        if (operand.slots.size() != 1 || operand.slots[0].kind != SlotKind::state) {
            throw KernelError("operand '" + name + "' is not a state");
        }
        // State slots index stateNames_, and the name finds the caller's buffer; a run without a
        // state object fails only when a step reaches for one.
        const std::string &stateName = function_.stateNames_[operand.slots[0].index];
        if (states_ == nullptr)
            throw KernelError("the model keeps state; predict with a state object");
        const auto found = states_->find(stateName);
        if (found == states_->end())
            throw KernelError("the state object has no buffer '" + stateName + "'");
        return found->second;
    }

    const Tensor *fusedResidual() const override {
        // The addend is stored as an ordinary operand, so the release and reuse plans account for
        // it without special handling.
        const auto found = step_.operands.find(kAddendOperand);
        return found == step_.operands.end() ? nullptr : &tensorAt(found->second.slots[0], kAddendOperand);
    }

    bool fusedRelu() const override { return step_.fusedRelu; }

    bool reusesUnchangedWork() const override { return live_ != nullptr && live_->reusesUnchangedWork; }

    // Only a value read by this step alone, once, and by no step after it.
    std::optional<Tensor> takeInput(const std::string &name) const override {
        const Operand &operand = find(name);
        // At load there are no live values and no release plan yet, so this returns before
        // releaseAfter_ is read.
        if (live_ == nullptr || operand.isTuple || operand.slots.size() != 1 ||
            operand.slots[0].kind != SlotKind::value)
            return std::nullopt;
        const std::uint32_t index = operand.slots[0].index;
        // releaseAfter_ lists the values last read by the step at this position; function outputs
        // are never in it, so a result cannot be taken.
        const auto &dying = function_.releaseAfter_[position_];
        if (std::find(dying.begin(), dying.end(), index) == dying.end())
            return std::nullopt;
        // add(x = v, y = v) must not lose v through x while y still needs it, so a second operand
        // naming the same value refuses the hand-over.
        for (const auto &[otherName, other] : step_.operands)
            for (const Slot &slot : other.slots)
                if (otherName != name && slot.kind == SlotKind::value && slot.index == index)
                    return std::nullopt;
        return live_->take(index);
    }

    bool isConstant(const std::string &name) const override {
        const Operand &operand = find(name);
        return operand.slots.size() == 1 && operand.slots[0].kind == SlotKind::constant;
    }

    std::shared_ptr<const void> derived(const std::function<std::shared_ptr<const void>()> &make) const override {
        // The lock is held while make runs, so concurrent runs of this step wait and share one
        // result instead of computing it twice. If make throws, nothing is kept and the next call
        // tries again.
        std::lock_guard lock(step_.derived->mutex);
        if (!step_.derived->value)
            step_.derived->value = make();
        return step_.derived->value;
    }

private:
    const CompiledFunction &function_;
    const Step &step_;
    LiveValues *live_;
    const std::vector<Tensor> &values_;
    std::size_t position_;
    std::map<std::string, MLMultiArray> *states_;
    const mil::MilOperation &operation_;

    // Gives values_ something to refer to when a step runs at load, where it is not indexed
    // because the operands are all constants.
    static const std::vector<Tensor> &noValues() {
        static const std::vector<Tensor> none;
        return none;
    }

    const Operand &find(const std::string &name) const {
        const auto found = step_.operands.find(name);
        if (found == step_.operands.end())
            throw KernelError("missing operand '" + name + "'");
        return found->second;
    }

    // Sorts a slot by kind: constants live with the function, values with the run, and a state is
    // only reachable through state().
    const Tensor &tensorAt(const Slot &slot, const std::string &name) const {
        if (slot.kind == SlotKind::constant)
            return function_.constants_[slot.index];
        if (slot.kind == SlotKind::state)
            throw KernelError("operand '" + name + "' is a state, not a tensor");
        return values_[slot.index];
    }
};

// Builds the steps in program order. A name has to be defined before an operation uses it, so
// running the steps in list order finds their operands ready; the folding passes have to keep that
// property.
CompiledFunction::CompiledFunction(mil::MilFunction function, const OpRegistry &registry, const BlobLoader &loadBlob)
    : source_(std::move(function)) {
    spareStorage_.reserve(kSpareValueStorage);
    for (const auto &parameter : source_.inputs) {
        if (parameter.type.kind == mil::MilType::Kind::state) {
            define(parameter.name, Slot{SlotKind::state, static_cast<std::uint32_t>(stateNames_.size())}, 0);
            stateNames_.push_back(parameter.name);
        } else if (parameter.type.isTensor()) {
            define(parameter.name, Slot{SlotKind::value, valueCount_++}, 0);
        } else {
            throw MLModelError(MLModelErrorCode::io,
                               "input '" + parameter.name + "' has unsupported type " + parameter.type.text());
        }
    }
    for (std::size_t index = 0; index < source_.operations.size(); ++index) {
        const mil::MilOperation &operation = source_.operations[index];
        const OpDefinition *definition = registry.find(operation.type, source_.opsetVersion);
        if (definition == nullptr) {
            throw MLModelError(MLModelErrorCode::io, "unsupported operation '" + operation.type + "' for opset " +
                                                         opsetName(source_.opsetVersion) + " (model.mil line " +
                                                         std::to_string(operation.line) + ")");
        }
        Step step{definition, index, {}, {}};
        step.contraction = contractionOf(operation.type);
        try {
            step.operands = resolveOperands(operation, loadBlob);
        } catch (const KernelError &error) {
            throw MLModelError(MLModelErrorCode::io, describeOperation(operation) + ": " + error.what());
        }
        // Only definitions marked runsAtLoad are computed early, and only if each operand is a
        // constant; a constexpr operation fed by a run-time value stays an ordinary step.
        bool allConstant = definition->runsAtLoad;
        for (const auto &entry : step.operands)
            for (const Slot &slot : entry.second.slots)
                allConstant = allConstant && slot.kind == SlotKind::constant;
        if (allConstant) {
            // Weights and their decompression are computed once here, never per prediction.
            const KernelOutputs outputs = execute(step, 0, nullptr, nullptr);
            // Outputs become constant slots, so an operation that reads them can itself qualify
            // for running at load.
            for (std::size_t k = 0; k < operation.outputs.size(); ++k)
                define(operation.outputs[k].name, constantSlot(outputs[k]), operation.line);
            continue;
        }
        // Value numbers are handed out in definition order and never reassigned, so folding can
        // drop a step and simply leave its number unused.
        for (const auto &output : operation.outputs) {
            step.outputs.push_back(valueCount_);
            define(output.name, Slot{SlotKind::value, valueCount_++}, operation.line);
        }
        steps_.push_back(std::move(step));
    }
    // Checked once here, which lets the passes below and run look outputs up with at().
    for (const auto &name : source_.outputs) {
        if (names_.count(name) == 0) {
            throw MLModelError(MLModelErrorCode::io, "function " + source_.name + " returns undefined '" + name + "'");
        }
    }
    // Types have to be in place before the passes below, since valueTypes looks up each value's
    // name here.
    for (const auto &operation : source_.operations)
        for (const auto &output : operation.outputs)
            declaredTypes_[output.name] = output.type;
    for (const auto &parameter : source_.inputs)
        declaredTypes_.emplace(parameter.name, parameter.type);
    // The order matters. Work is counted while each convolution still has its own operand names.
    // Folding then rewrites operands and drops steps, and planReleases and planReuse need the
    // final list because they record step positions.
    countMultiplyAdds();
    fuseConvAbsMaxPool(registry.find(kConvAbsMaxPool, source_.opsetVersion));
    fuseEpilogues();
    fuseStateUpdates(registry.find(kSliceUpdateInState, source_.opsetVersion));
    planReleases();
    planReuse();
}

// What the declared shapes tell of each contraction's work, summed; steps whose operand shapes are not
// all known count when they run.
void CompiledFunction::countMultiplyAdds() {
    const std::vector<const mil::MilType *> types = valueTypes();
    for (Step &step : steps_) {
        if (step.contraction == Contraction::none)
            continue;
        // A tuple with several entries has no single shape, so it counts as unknown, like an
        // absent operand.
        const auto single = [&](const std::string &name) -> std::optional<Slot> {
            const auto found = step.operands.find(name);
            if (found == step.operands.end() || found->second.slots.size() != 1)
                return std::nullopt;
            return found->second.slots[0];
        };
        const OperandFacts facts{
            [&](const std::string &name) -> std::optional<Shape> {
                // Constants report their actual shape; a value reports its declared one, and only
                // when each dimension is known. One unknown dimension in a needed shape makes the
                // count wait for the run.
                const auto slot = single(name);
                if (slot && slot->kind == SlotKind::constant)
                    return constants_[slot->index].shape();
                if (!slot || slot->kind != SlotKind::value || types[slot->index] == nullptr)
                    return std::nullopt;
                const mil::MilType &type = *types[slot->index];
                if (!type.isTensor() || type.variadicRank ||
                    std::find(type.shape.begin(), type.shape.end(), mil::kUnknownDim) != type.shape.end())
                    return std::nullopt;
                return type.shape;
            },
            [&](const std::string &name) -> std::optional<std::vector<std::int64_t>> {
                // Only constants have readable integers at load; a convolution whose strides
                // arrive as a value is counted as if they were 1.
                const auto slot = single(name);
                if (!slot || slot->kind != SlotKind::constant || constants_[slot->index].isString())
                    return std::nullopt;
                return constants_[slot->index].toInts();
            }};
        // Each step's work lands in one place: in the load-time sum, which run subtracts from the
        // limit, or in the charge execute makes when the step starts.
        if (const auto count = multiplyAdds(step.contraction, facts))
            multiplyAdds_ += *count;
        else
            step.countsAtRun = true;
    }
}

// `x = read_state(s); y = slice_update(x, ...); write_state(y, s)`, where x and y have no other reader
// and no other step touches s in between, becomes one step that writes the update into s in place: the
// chain as written converts the whole buffer twice to change a few rows of it.
void CompiledFunction::fuseStateUpdates(const OpDefinition *inPlace) {
    if (inPlace == nullptr)
        return;
    const ValueReaders readers = valueReaders();
    const auto typeOf = [&](std::size_t step) -> const std::string & {
        return source_.operations[steps_[step].operation].type;
    };
    const auto onlyReader = [&](std::uint32_t value) { return readers.onlyReader(value); };
    const auto singleSlot = [&](const Step &step, const std::string &name) -> std::optional<Slot> {
        const auto found = step.operands.find(name);
        if (found == step.operands.end() || found->second.isTuple || found->second.slots.size() != 1)
            return std::nullopt;
        return found->second.slots[0];
    };
    const auto sameSlot = [](const std::optional<Slot> &a, const std::optional<Slot> &b) {
        return a && b && a->kind == b->kind && a->index == b->index;
    };
    const auto touchesState = [&](const Step &step, std::uint32_t state) {
        for (const auto &operand : step.operands)
            for (const Slot &slot : operand.second.slots)
                if (slot.kind == SlotKind::state && slot.index == state)
                    return true;
        return false;
    };
    std::vector<bool> removed(steps_.size(), false);
    for (std::size_t r = 0; r < steps_.size(); ++r) {
        if (typeOf(r) != "read_state" || steps_[r].outputs.size() != 1)
            continue;
        const auto state = singleSlot(steps_[r], "input");
        if (!state || state->kind != SlotKind::state)
            continue;
        // The value must arrive as x: a slice_update that takes the state it read as its update
        // operand writes into something else.
        const std::size_t u = onlyReader(steps_[r].outputs[0]);
        if (u == kNoStep || typeOf(u) != "slice_update" || steps_[u].outputs.size() != 1 ||
            !sameSlot(singleSlot(steps_[u], "x"), Slot{SlotKind::value, steps_[r].outputs[0]}))
            continue;
        // The write has to store the updated value, and into the same state slot that was read.
        const std::size_t w = onlyReader(steps_[u].outputs[0]);
        if (w == kNoStep || typeOf(w) != "write_state" || !sameSlot(singleSlot(steps_[w], "input"), state) ||
            !sameSlot(singleSlot(steps_[w], "data"), Slot{SlotKind::value, steps_[u].outputs[0]}))
            continue;
        // The merged step writes at u's place, earlier than w did. A step in between that reads
        // the state would see the new rows too soon, and one that writes it would take effect in a
        // different order.
        bool undisturbed = true;
        for (std::size_t s = r + 1; s < w && undisturbed; ++s)
            undisturbed = s == u || !touchesState(steps_[s], state->index);
        if (!undisturbed)
            continue;
        // The update keeps its other operands and gets the state as input in place of x. It no
        // longer has an output, and inPlace tells execute not to expect the one its operation
        // declares.
        Step &update = steps_[u];
        update.operands.erase("x");
        update.operands["input"] = Operand{{*state}, false};
        update.definition = inPlace;
        update.outputs.clear();
        update.inPlace = true;
        removed[r] = removed[w] = true;
    }
    // Dropping waits until the scan is over, because the readers and the loop refer to the old
    // positions.
    std::vector<Step> kept;
    for (std::size_t s = 0; s < steps_.size(); ++s)
        if (!removed[s])
            kept.push_back(std::move(steps_[s]));
    steps_ = std::move(kept);
}

// `m = conv(x); a = abs(m); y = max_pool(a)` over one axis, where m and a have no other reader and the
// pooling's other operands are constants, becomes one step in the convolution's place that computes y a
// stretch of time at a time: the convolution map (the largest value of a learned front end, [32, 80, ~16k]
// at a batch of 32) is never held whole.
void CompiledFunction::fuseConvAbsMaxPool(const OpDefinition *fused) {
    if (fused == nullptr)
        return;
    const ValueReaders readers = valueReaders();
    const std::vector<int> &reads = readers.reads;
    const std::vector<std::size_t> &reader = readers.reader;
    const std::vector<const mil::MilType *> types = valueTypes();
    const auto typeOf = [&](std::size_t step) -> const std::string & {
        return source_.operations[steps_[step].operation].type;
    };
    // The step that alone reads the single fp32 rank-3 output of `step`, as its "x" and nothing else.
    const auto soleReaderAsX = [&](std::size_t step, const std::string &type) {
        if (steps_[step].outputs.size() != 1)
            return kNoStep;
        const std::uint32_t value = steps_[step].outputs[0];
        // reads is compared with 1 before reader is used as an index; a value nobody reads has
        // kNoStep there.
        if (reads[value] != 1 || !isFp32OfRank(*types[value], 3) || typeOf(reader[value]) != type)
            return kNoStep;
        // Being the sole reader is not enough: the value must be the operand x, as a plain value
        // rather than a tuple entry.
        const auto x = steps_[reader[value]].operands.find("x");
        if (x == steps_[reader[value]].operands.end() || x->second.isTuple || x->second.slots.size() != 1 ||
            x->second.slots[0].kind != SlotKind::value || x->second.slots[0].index != value)
            return kNoStep;
        return reader[value];
    };
    std::vector<bool> removed(steps_.size(), false);
    for (std::size_t c = 0; c < steps_.size(); ++c) {
        if (typeOf(c) != "conv")
            continue;
        const std::size_t a = soleReaderAsX(c, "abs");
        if (a == kNoStep || steps_[a].operands.size() != 1)
            continue;
        const std::size_t p = soleReaderAsX(a, "max_pool");
        if (p == kNoStep || steps_[p].outputs.size() != 1)
            continue;
        // The merged step runs in the convolution's place, where a pooling operand computed
        // between the two steps would not exist yet; constants exist from load.
        bool constantPooling = true;
        for (const auto &[name, operand] : steps_[p].operands)
            for (const Slot &slot : operand.slots)
                constantPooling = constantPooling && (name == "x" || slot.kind == SlotKind::constant);
        if (!constantPooling)
            continue;
        // The step takes over the pooling's operation and outputs, so errors and declared types
        // are the pooling's, and fuseEpilogues no longer sees a conv here.
        Step step{fused, steps_[p].operation, std::move(steps_[p].operands), steps_[p].outputs};
        // The work is still the convolution's; countsAtRun moves along so that a count left open
        // at load is made when the merged step runs.
        step.contraction = steps_[c].contraction;
        step.countsAtRun = steps_[c].countsAtRun;
        step.operands.erase("x");
        // The prefix keeps apart operands that both operations have, such as strides;
        // multiplyAddsAtRun looks for the same prefix.
        for (auto &[name, operand] : steps_[c].operands)
            step.operands.emplace(kFusedConvOperandPrefix + name, std::move(operand));
        steps_[c] = std::move(step);
        removed[a] = removed[p] = true;
    }
    std::vector<Step> kept;
    for (std::size_t s = 0; s < steps_.size(); ++s)
        if (!removed[s])
            kept.push_back(std::move(steps_[s]));
    steps_ = std::move(kept);
}

// Turns a step into one that hands `value` on.
void CompiledFunction::forwardValue(Step &step, std::uint32_t value) {
    // The step keeps its outputs and position, so later readers of its value need no change.
    step.operands.clear();
    step.operands.emplace("x", Operand{{Slot{SlotKind::value, value}}, false});
    step.definition = &kForward;
}

CompiledFunction::ValueReaders CompiledFunction::valueReaders() const {
    // reader holds the last step seen, so it means the only reader just where reads is 1. A step
    // that reads a value twice adds 2.
    ValueReaders readers{std::vector<int>(valueCount_, 0), std::vector<std::size_t>(valueCount_, kNoStep)};
    for (std::size_t s = 0; s < steps_.size(); ++s)
        for (const auto &operand : steps_[s].operands)
            for (const Slot &slot : operand.second.slots)
                if (slot.kind == SlotKind::value) {
                    ++readers.reads[slot.index];
                    readers.reader[slot.index] = s;
                }
    // Being returned adds 2, so an output cannot pass for a value with one reader even when no
    // step reads it: with 1 it would, and its reader would be kNoStep.
    for (const auto &name : source_.outputs)
        if (const Slot slot = names_.at(name); slot.kind == SlotKind::value)
            readers.reads[slot.index] += 2;
    return readers;
}

std::size_t CompiledFunction::ValueReaders::onlyReader(std::uint32_t value) const {
    return reads[value] == 1 ? reader[value] : kNoStep;
}

std::vector<const mil::MilType *> CompiledFunction::valueTypes() const {
    // Indexed like a run's values. The pointers lead into declaredTypes_, so that map must not
    // lose entries while they are used.
    std::vector<const mil::MilType *> types(valueCount_, nullptr);
    for (const auto &[name, slot] : names_)
        if (slot.kind == SlotKind::value)
            types[slot.index] = &declaredTypes_.at(name);
    return types;
}

// A convolution followed by an add of a value of its own fixed shape (a residual connection) and then
// by a relu does both in its last pass over the output, while the values are in cache; the add and the
// relu only hand its result on. Only steps that nothing else reads are folded, and only an addend that
// exists before the convolution runs.
void CompiledFunction::fuseEpilogues() {
    // Parameters have no producing step and keep kNoStep, which foldAddend reads as available from
    // the start.
    std::vector<std::size_t> producers(valueCount_, kNoStep);
    for (std::size_t s = 0; s < steps_.size(); ++s)
        for (const std::uint32_t output : steps_[s].outputs)
            producers[output] = s;
    // Computed once: folding moves a read from the add to the convolution but does not change how
    // many reads a value has.
    const ValueReaders readers = valueReaders();
    const std::vector<const mil::MilType *> types = valueTypes();
    auto onlyReader = [&](std::uint32_t value) { return readers.onlyReader(value); };
    auto typeOf = [&](std::size_t step) -> const std::string & {
        return source_.operations[steps_[step].operation].type;
    };
    for (std::size_t s = 0; s < steps_.size(); ++s) {
        Step &conv = steps_[s];
        if (typeOf(s) != "conv" || conv.outputs.size() != 1)
            continue;
        std::uint32_t value = conv.outputs[0];
        std::size_t next = onlyReader(value);
        // After a fold the add only forwards, so the search goes on from its output. If the fold
        // is refused, next is still the add, and no relu is folded past it.
        if (next != kNoStep && typeOf(next) == "add" && foldAddend(conv, s, steps_[next], producers, types)) {
            value = steps_[next].outputs[0];
            next = onlyReader(value);
        }
        if (next != kNoStep && typeOf(next) == "relu" && steps_[next].operands.size() == 1) {
            conv.fusedRelu = true;
            forwardValue(steps_[next], value);
        }
    }
}

// Moves the add into `conv` if the other side can be read when the convolution runs, and says
// whether it did. On false nothing has been changed.
bool CompiledFunction::foldAddend(Step &conv, std::size_t position, Step &add,
                                  const std::vector<std::size_t> &producers,
                                  const std::vector<const mil::MilType *> &types) {
    const auto x = add.operands.find("x"), y = add.operands.find("y");
    if (add.operands.size() != 2 || x == add.operands.end() || y == add.operands.end() || x->second.slots.size() != 1 ||
        y->second.slots.size() != 1)
        return false;
    const std::uint32_t result = conv.outputs[0];
    auto isResult = [&](const Slot &slot) { return slot.kind == SlotKind::value && slot.index == result; };
    // r + r has no separate addend, so the fold is refused when both sides are the convolution's
    // result.
    const bool resultIsX = isResult(x->second.slots[0]);
    if (resultIsX == isResult(y->second.slots[0]))
        return false;
    const Slot addend = resultIsX ? y->second.slots[0] : x->second.slots[0];
    const mil::MilType &type = *types[result];
    // Equal fixed shapes rule out broadcasting, so the addend can be added element by element.
    if (!isFixedFp32(type) || types[add.outputs[0]]->shape != type.shape || !isFixedFp32(*types[add.outputs[0]]))
        return false;
    // A constant is ready from load; a value must be a parameter or come from an earlier step. If
    // convolutions at steps 3 and 5 feed an add at 6, the one at 3 refuses since 5 >= 3, and the
    // one at 5 can fold in the result of step 3.
    if (addend.kind == SlotKind::constant) {
        const Tensor &constant = constants_[addend.index];
        if (constant.dtype() != mil::DType::fp32 || constant.shape() != type.shape)
            return false;
    } else if (addend.kind != SlotKind::value ||
               (producers[addend.index] != kNoStep && producers[addend.index] >= position) ||
               !isFixedFp32(*types[addend.index]) || types[addend.index]->shape != type.shape) {
        return false;
    }
    conv.operands.emplace(kAddendOperand, Operand{{addend}, false});
    forwardValue(add, result);
    return true;
}

// Finds for each value the last step that reads it. Positions overwrite each other in step order,
// so reads at steps 2 and 7 leave 7.
void CompiledFunction::planReleases() {
    constexpr std::size_t kKeep = static_cast<std::size_t>(-1);
    std::vector<std::size_t> lastUse(valueCount_, kKeep);
    for (std::size_t s = 0; s < steps_.size(); ++s)
        for (const auto &operand : steps_[s].operands)
            for (const Slot &slot : operand.second.slots)
                if (slot.kind == SlotKind::value)
                    lastUse[slot.index] = s;
    // Values never read again after their step (unused outputs) go right away; function outputs stay.
    for (const Step &step : steps_)
        for (const std::uint32_t output : step.outputs)
            if (lastUse[output] == kKeep)
                lastUse[output] = static_cast<std::size_t>(&step - steps_.data());
    // Comes after the loops above so that it overrides any read they found: a returned value stays
    // to the end of the run.
    for (const auto &name : source_.outputs) {
        const Slot slot = names_.at(name);
        if (slot.kind == SlotKind::value)
            lastUse[slot.index] = kKeep;
    }
    releaseAfter_.assign(steps_.size(), {});
    // Parameters that no step reads have no last use and also stay until the run ends.
    for (std::uint32_t index = 0; index < valueCount_; ++index)
        if (lastUse[index] != kKeep)
            releaseAfter_[lastUse[index]].push_back(index);
}

// Gives each tensor input a bit and passes the bits along the steps, so that each value carries
// the inputs it depends on. Values that depend on state or randomness are never marked
// deterministic, and neither is anything computed from them.
void CompiledFunction::planReuse() {
    reused_ = std::make_shared<Reused>();
    std::vector<std::uint64_t> inputsRead(valueCount_, 0);
    std::vector<bool> deterministic(valueCount_, false);
    std::uint64_t allInputs = 0;
    for (const auto &parameter : source_.inputs) {
        if (!parameter.type.isTensor())
            continue;
        const std::uint32_t index = names_.at(parameter.name).index;
        // Beyond 64 inputs a step that reads one is not reused.
        if (tensorInputs_.size() < 64) {
            inputsRead[index] = std::uint64_t{1} << tensorInputs_.size();
            deterministic[index] = true;
            allInputs |= inputsRead[index];
        }
        tensorInputs_.push_back(parameter.name);
    }
    for (Step &step : steps_) {
        // An in-place update has an effect besides its outputs, so skipping it would lose the
        // state change.
        bool reusable = !step.inPlace && !isRandom(source_.operations[step.operation].type);
        std::uint64_t read = 0;
        for (const auto &operand : step.operands)
            for (const Slot &slot : operand.second.slots) {
                if (slot.kind == SlotKind::state || (slot.kind == SlotKind::value && !deterministic[slot.index]))
                    reusable = false;
                else if (slot.kind == SlotKind::value)
                    read |= inputsRead[slot.index];
            }
        if (!reusable)
            continue;
        // Outputs are marked even if the step itself is not reusable, because later steps need
        // their bits. With inputs on bits 1 and 2, a step reading only the first has read 1 and is
        // reusable; one that combines both has 3, equal to allInputs, and is not.
        for (const std::uint32_t output : step.outputs) {
            deterministic[output] = true;
            inputsRead[output] = read;
        }
        // A step that reads every input could only be reused by a run that repeats the last one whole.
        step.reusable = read != allInputs;
        step.inputsRead = read;
        if (step.reusable)
            reusableStepInputs_ |= read;
    }
}

// The inputs and the outputs kept are replaced together: a run that went on at the same time may have
// left others since this one began. An unchanged input's copy is the one this run compared it with.
std::map<std::string, Tensor>
CompiledFunction::inputsForNextRun(const std::map<std::string, Tensor> &inputs, std::uint64_t unchanged,
                                   const std::map<std::string, Tensor> &previousInputs) const {
    std::map<std::string, Tensor> copies;
    // Shifting a 64-bit one by 64 or more is undefined, and planReuse gave no bit to inputs past
    // the 64th.
    for (std::size_t k = 0; k < tensorInputs_.size() && k < 64; ++k) {
        const std::uint64_t bit = std::uint64_t{1} << k;
        const std::string &name = tensorInputs_[k];
        const auto given = inputs.find(name);
        // Inputs that no reusable step depends on are left out, so they cost no copy.
        if ((reusableStepInputs_ & bit) == 0 || given == inputs.end())
            continue;
        copies[name] = (unchanged & bit) != 0 ? previousInputs.at(name) : privateCopy(given->second);
    }
    return copies;
}

void CompiledFunction::keepForNextRun(std::map<std::string, Tensor> inputs,
                                      std::map<std::size_t, std::vector<Tensor>> kept) const {
    std::lock_guard lock(reused_->mutex);
    reused_->inputs = std::move(inputs);
    reused_->outputs = std::move(kept);
}

const mil::MilType &CompiledFunction::declaredType(const std::string &name) const {
    return declaredTypes_.at(name);
}

// Each name is set once; a second definition is refused, so a slot can stand for its name
// throughout.
void CompiledFunction::define(const std::string &name, Slot slot, int line) {
    if (!names_.emplace(name, slot).second) {
        throw MLModelError(MLModelErrorCode::io,
                           "'" + name + "' is defined twice (model.mil line " + std::to_string(line) + ")");
    }
}

// The slot is an index, not a pointer, because constants_ grows while the function is compiled.
CompiledFunction::Slot CompiledFunction::constantSlot(Tensor tensor) {
    constants_.push_back(std::move(tensor));
    return Slot{SlotKind::constant, static_cast<std::uint32_t>(constants_.size() - 1)};
}

std::map<std::string, CompiledFunction::Operand> CompiledFunction::resolveOperands(const mil::MilOperation &operation,
                                                                                   const BlobLoader &loadBlob) {
    auto materialize = [&](const mil::MilValue &value) {
        return constantSlot(value.blob ? loadBlob(*value.blob, value.type) : literalTensor(value));
    };
    std::map<std::string, Operand> operands;
    for (const auto &[name, argument] : operation.inputs) {
        Operand operand;
        operand.isTuple = argument.isTuple;
        for (const auto &binding : argument.bindings) {
            if (binding.value) {
                operand.slots.push_back(materialize(*binding.value));
                continue;
            }
            // Only names defined so far are known, so an operation cannot read its own output or a
            // later one.
            const auto found = names_.find(binding.name);
            if (found == names_.end())
                throw KernelError("uses undefined '" + binding.name + "'");
            operand.slots.push_back(found->second);
        }
        operands.emplace(name, std::move(operand));
    }
    // Operands written as attributes (const's val, constexpr operands before ios18, ...).
    for (const auto &[name, value] : operation.attributes) {
        // An operand already given as an input wins over an attribute of the same name; the
        // attribute called name and those that are not tensors are skipped.
        if (name == "name" || operands.count(name) != 0 || !value.type.isTensor())
            continue;
        operands.emplace(name, Operand{{materialize(value)}, false});
    }
    return operands;
}

// Runs one step and returns its outputs in their declared types. Kernel errors, nested model
// errors and failed allocations all leave as an MLModelError naming the operation. At load
// `values` and `states` are null, and no work is charged.
KernelOutputs CompiledFunction::execute(const Step &step, std::size_t position, LiveValues *values,
                                        std::map<std::string, MLMultiArray> *states) const {
    const mil::MilOperation &operation = source_.operations[step.operation];
    try {
        StepContext context(*this, step, values, position, states);
        if (values != nullptr && step.countsAtRun)
            values->chargeMultiplyAdds(multiplyAddsAtRun(step, context));
        KernelOutputs outputs = step.definition->kernel(context);
        // The operation still declares an output that the merged step no longer makes, so the
        // count and type checks below do not apply.
        if (step.inPlace)
            return outputs;
        // More outputs than declared are tolerated; only the declared ones are conformed.
        if (outputs.size() < operation.outputs.size()) {
            throw KernelError("produced " + std::to_string(outputs.size()) + " outputs where " +
                              std::to_string(operation.outputs.size()) + " were declared");
        }
        for (std::size_t k = 0; k < operation.outputs.size(); ++k)
            outputs[k] = conformToDeclared(std::move(outputs[k]), operation.outputs[k].type);
        return outputs;
    } catch (const KernelError &error) {
        throw MLModelError(MLModelErrorCode::generic, describeOperation(operation) + ": " + error.what());
    } catch (const MLModelError &error) {
        throw MLModelError(MLModelErrorCode::generic, describeOperation(operation) + ": " + error.what());
    } catch (const std::bad_alloc &) {
        throw MLModelError(MLModelErrorCode::generic, describeOperation(operation) + ": out of memory");
    }
}

double CompiledFunction::multiplyAddsAtRun(const Step &step, const OpContext &context) {
    // A fused convolution reads its own operands under a prefix.
    const std::string prefix = context.has(kFusedConvOperandPrefix + std::string("x")) ? kFusedConvOperandPrefix : "";
    const auto operand = [&](const std::string &name) -> const Tensor * {
        return context.has(prefix + name) ? &context.input(prefix + name) : nullptr;
    };
    const OperandFacts facts{[&](const std::string &name) -> std::optional<Shape> {
                                 const Tensor *tensor = operand(name);
                                 return tensor ? std::optional<Shape>(tensor->shape()) : std::nullopt;
                             },
                             [&](const std::string &name) -> std::optional<std::vector<std::int64_t>> {
                                 const Tensor *tensor = operand(name);
                                 if (tensor == nullptr || tensor->isString())
                                     return std::nullopt;
                                 return tensor->toInts();
                             }};
    return multiplyAdds(step.contraction, facts).value_or(0.0);
}

// Has to be asked before the output is stored and before operands are released, while their
// storage can still be compared. An operand the kernel took is gone by then, so an output written
// over it is counted in full.
bool CompiledFunction::viewsOperand(const Step &step, const Tensor &output, const LiveValues &values) const {
    const void *storage = output.storage();
    if (storage == nullptr)
        return false;
    for (const auto &operand : step.operands)
        for (const Slot &slot : operand.second.slots) {
            if (slot.kind == SlotKind::value && values[slot.index].storage() == storage)
                return true;
            if (slot.kind == SlotKind::constant && constants_[slot.index].storage() == storage)
                return true;
        }
    return false;
}

namespace {

// Integers, because ordering pointers into different arrays has no dependable result in the
// language.
std::uintptr_t address(const void *pointer) {
    return reinterpret_cast<std::uintptr_t>(pointer);
}

// Whether the float values of `tensor` lie partly or wholly in [begin, end).
bool readsMemory(const Tensor &tensor, std::uintptr_t begin, std::uintptr_t end) {
    if (!tensor.isFloat() || tensor.f() == nullptr || tensor.count() == 0)
        return false;
    // Ranges that only touch do not overlap: ten floats at 1000 end at 1040, so a range beginning
    // there is not read.
    const std::uintptr_t first = address(tensor.f());
    return first < end && begin < first + static_cast<std::uintptr_t>(tensor.count()) * sizeof(float);
}

} // namespace

// A program has few outputs: a search is quick.
const CompiledFunction::PendingSink *CompiledFunction::sinkFor(const std::vector<PendingSink> &sinks,
                                                               std::uint32_t index) {
    const auto found =
        std::find_if(sinks.begin(), sinks.end(), [&](const PendingSink &sink) { return sink.index == index; });
    return found == sinks.end() ? nullptr : &*found;
}

// Moves a finished value into the caller's array, or returns false so that it can be tried again
// later. The sink must be a packed array of 32-bit floats; only its element count is compared.
bool CompiledFunction::trySink(LiveValues &values, const PendingSink &pending) const {
    const Tensor &tensor = values[pending.index];
    const MLMultiArray &sink = *pending.sink;
    if (!tensor.isFloat() || tensor.count() != sink.count())
        return false;
    const std::uintptr_t begin = address(sink.dataPointer()), end = begin + sink.byteLength();
    // The whole set of live values is searched, since an input may borrow the very array that is
    // to be filled; copying too early would overwrite it before its last reader.
    const auto &all = values.all();
    for (const Tensor &other : all)
        if (readsMemory(other, begin, end))
            return false;
    std::memcpy(sink.dataPointer(), tensor.f(), static_cast<std::size_t>(tensor.count()) * sizeof(float));
    // The tensor shares the array's storage, so it stays valid for as long as it is read.
    Tensor sunk = Tensor::borrowed(tensor.dtype(), tensor.shape(),
                                   std::shared_ptr<const float>(sink.sharedDataPointer(), sink.data<float>()));
    // Held as a view with no charge, because the array belongs to the caller; storing it drops the
    // value's earlier tensor.
    values.hold(pending.index, std::move(sunk), true);
    return true;
}

std::map<std::string, Tensor> CompiledFunction::run(std::map<std::string, Tensor> inputs,
                                                    std::map<std::string, MLMultiArray> *states,
                                                    std::int64_t memoryLimitBytes, double multiplyAddLimit,
                                                    bool reuseUnchangedWork,
                                                    const std::map<std::string, MLMultiArray> *outputSinks) const {
    // Declared first, so it ends after the values below have been dropped.
    const FloatBufferCache::RecyclingScope recycling;
    // Inputs equal to the last run's (a bit each), and the outputs that run kept.
    std::uint64_t unchanged = 0;
    std::map<std::string, Tensor> previousInputs;
    std::map<std::size_t, std::vector<Tensor>> previous, kept;
    std::int64_t keptBytes = 0;
    // For a step that reads an input, reuse takes two equal runs to start: the first records the
    // inputs, the second finds them unchanged and keeps the step's outputs, and the third can hand
    // those on.
    if (reuseUnchangedWork) {
        std::lock_guard lock(reused_->mutex);
        for (std::size_t k = 0; k < tensorInputs_.size() && k < 64; ++k) {
            const auto given = inputs.find(tensorInputs_[k]);
            const auto last = reused_->inputs.find(tensorInputs_[k]);
            if (given != inputs.end() && last != reused_->inputs.end() && sameValues(given->second, last->second))
                unchanged |= std::uint64_t{1} << k;
        }
        // Copied under the lock, so the run works on one matching pair even if another run
        // replaces both meanwhile.
        previousInputs = reused_->inputs;
        previous = reused_->outputs;
    }
    // Taken before the inputs move into the run's values.
    std::map<std::string, Tensor> keptInputs;
    // This also comes before any sink is written, which may overwrite an array that an input
    // borrows.
    if (reuseUnchangedWork)
        keptInputs = inputsForNextRun(inputs, unchanged, previousInputs);
    // What the load counted is taken off up front: a limit of 2e12 with 5e11 counted leaves 1.5e12
    // for steps that count when they run.
    LiveValues values(*this, memoryLimitBytes, multiplyAddLimit - multiplyAdds_);
    values.reusesUnchangedWork = reuseUnchangedWork;
    // Sinks by the index of the value that fills them; a value made by no step (an input or constant
    // handed straight out) is left to the caller.
    std::vector<PendingSink> &sinks = values.sinks();
    std::vector<PendingSink> &pending = values.pending();
    if (outputSinks != nullptr) {
        // The sink pointers lead into the caller's map, which must stay unchanged until the run is
        // over.
        for (const auto &[name, sink] : *outputSinks) {
            const auto slot = names_.find(name);
            if (slot != names_.end() && slot->second.kind == SlotKind::value && !sinkFor(sinks, slot->second.index))
                sinks.push_back({slot->second.index, &sink});
        }
    }
    for (const auto &parameter : source_.inputs) {
        if (parameter.type.kind == mil::MilType::Kind::state)
            continue;
        const auto given = inputs.find(parameter.name);
        if (given == inputs.end()) {
            throw MLModelError(MLModelErrorCode::featureType,
                               "Feature " + parameter.name + " is required but not specified.");
        }
        try {
            values.hold(names_.at(parameter.name).index, std::move(given->second), false);
        } catch (const KernelError &error) {
            throw MLModelError(MLModelErrorCode::generic, "input " + parameter.name + ": " + error.what());
        }
    }
    for (std::size_t s = 0; s < steps_.size(); ++s) {
        const Step &step = steps_[s];
        // With inputs on bits 1 and 2 and only the first unchanged, a step with inputsRead 1 gives
        // 1 & ~1 = 0 and qualifies, while one with 2 gives 2 and does not.
        const bool reuse = reuseUnchangedWork && step.reusable && (step.inputsRead & ~unchanged) == 0;
        const auto earlier = reuse ? previous.find(s) : previous.end();
        // Handing on an earlier result skips execute, and with it the charge for work counted at
        // run time.
        KernelOutputs outputs =
            earlier != previous.end() ? KernelOutputs(earlier->second) : execute(step, s, &values, states);
        if (reuse) {
            // A view of a caller's array (a reshaped input, say) is cheap to make again, and the array
            // may change once this run is over.
            bool borrowed = false;
            std::int64_t bytes = 0;
            for (const Tensor &output : outputs) {
                borrowed = borrowed || output.isBorrowed();
                bytes += output.byteSize();
            }
            // Only steps with unchanged inputs get here. A step that would pass the limit is left
            // out, and a smaller one after it may still fit.
            if (!borrowed && keptBytes + bytes <= kReusedBytesLimit) {
                keptBytes += bytes;
                kept.emplace(s, std::vector<Tensor>(outputs.begin(), outputs.end()));
            }
        }
        try {
            for (std::size_t k = 0; k < step.outputs.size(); ++k) {
                const bool view = viewsOperand(step, outputs[k], values);
                values.hold(step.outputs[k], std::move(outputs[k]), view);
            }
        } catch (const KernelError &error) {
            throw MLModelError(MLModelErrorCode::generic,
                               describeOperation(source_.operations[step.operation]) + ": " + error.what());
        }
        for (const std::uint32_t index : releaseAfter_[s])
            values.release(index);
        if (sinks.empty())
            continue;
        // A sink can take its value once nothing live reads its memory: check when a value was made for
        // one or when values were released.
        bool added = false;
        for (const std::uint32_t index : step.outputs) {
            if (const PendingSink *sink = sinkFor(sinks, index)) {
                pending.push_back(*sink);
                added = true;
            }
        }
        // The test itself does the copy: erase_if drops a sink once trySink has filled it and
        // keeps the others waiting.
        if (added || (!pending.empty() && !releaseAfter_[s].empty()))
            std::erase_if(pending, [&](const PendingSink &waiting) { return trySink(values, waiting); });
    }
    // Reached only by a run whose steps all completed, so a failed step leaves the earlier record
    // as it was.
    if (reuseUnchangedWork)
        keepForNextRun(std::move(keptInputs), std::move(kept));
    // The inputs' nodes carry the results back, so a run whose outputs are as many as its inputs makes no
    // new ones.
    std::map<std::string, Tensor> results;
    for (std::size_t k = 0; k < source_.outputs.size(); ++k) {
        const std::string &name = source_.outputs[k];
        const Slot slot = names_.at(name);
        Tensor result = slot.kind == SlotKind::constant ? constants_[slot.index]
                        // A value returned under another name further on is still needed there.
                        : std::find(source_.outputs.begin() + static_cast<std::ptrdiff_t>(k) + 1, source_.outputs.end(),
                                    name) == source_.outputs.end()
                            ? values.take(slot.index)
                            : values[slot.index];
        // With more outputs than inputs, the remaining names get new nodes.
        if (inputs.empty()) {
            results[name] = std::move(result);
            continue;
        }
        auto node = inputs.extract(inputs.begin());
        node.key() = name;
        node.mapped() = std::move(result);
        results.insert(std::move(node));
    }
    // Inputs beyond the outputs' number leave their nodes for the next prediction's inputs.
    recycleNodes(inputs);
    return results;
}

} // namespace sonvale::platform::ml
