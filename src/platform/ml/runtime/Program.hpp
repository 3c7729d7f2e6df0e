#pragma once

#include "platform/ml/mil/MilTypes.hpp"
#include "platform/ml/runtime/KernelOutputs.hpp"
#include "platform/ml/runtime/MultiplyAdds.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sonvale::platform::ml {

class MLMultiArray;
class OpContext;
class OpRegistry;
struct OpDefinition;

// Reads a BLOBFILE reference of the declared type.
using BlobLoader = std::function<Tensor(const mil::BlobReference &, const mil::MilType &)>;

// One function of a program, ready to run: every operation resolved against the registry, every
// constant (inline literals, stored weights, const and constexpr operations) materialized once. Running
// it touches no shared mutable data, so one compiled function serves concurrent predictions.
class CompiledFunction {
public:
    CompiledFunction(mil::MilFunction function, const OpRegistry &registry, const BlobLoader &loadBlob);

    const mil::MilFunction &source() const noexcept { return source_; }
    // The declared type of a function input, output or intermediate value.
    const mil::MilType &declaredType(const std::string &name) const;

    // Runs the function on its inputs (by parameter name) with the given state buffers (by state
    // parameter name). Throws `MLModelError` naming the failing operation.
    // The values live at once may take at most `memoryLimitBytes`, and the matrix products, convolutions,
    // attention and recurrent layers of the run at most `multiplyAddLimit` multiply-adds: a step whose
    // operand shapes were not known at load counts its own before it starts, and fails when it would pass
    // the limit.
    // With `reuseUnchangedWork`, a step that reads constants and only some of the inputs, through
    // deterministic steps, hands on what it gave the run before when those inputs hold the same values
    // (a decoder run once per token projects the same encoder output every time): the results are the
    // same, and what is kept for the next run (see `kReusedBytesLimit`) stays in memory between runs.
    // An output named in `outputSinks` (a dense float32 array of the output's element count, apart from
    // every other sink) is copied into its array as soon as it is made and no live value reads that memory
    // any more, and read from there afterwards: its own buffer serves the next values at once. Such an
    // output comes back borrowed from its sink; one that could not be sunk comes back as usual.
    std::map<std::string, Tensor> run(std::map<std::string, Tensor> inputs, std::map<std::string, MLMultiArray> *states,
                                      std::int64_t memoryLimitBytes, double multiplyAddLimit,
                                      bool reuseUnchangedWork = false,
                                      const std::map<std::string, MLMultiArray> *outputSinks = nullptr) const;

    // Most bytes of step outputs one function keeps from one run for the next.
    static constexpr std::int64_t kReusedBytesLimit = std::int64_t{64} << 20;

    // Multiply-adds of one run counted at load from the declared shapes (steps whose shapes depend on the
    // inputs count when they run).
    double declaredMultiplyAdds() const noexcept { return multiplyAdds_; }

private:
    enum class SlotKind : std::uint8_t { value, constant, state };
    struct Slot {
        SlotKind kind = SlotKind::value;
        std::uint32_t index = 0;
    };
    struct Operand {
        std::vector<Slot> slots;
        bool isTuple = false;
    };
    // What a step's kernel worked out once from its constant operands; shared by concurrent predictions.
    struct Derived {
        std::mutex mutex;
        std::shared_ptr<const void> value;
    };
    struct Step {
        const OpDefinition *definition = nullptr;
        std::size_t operation = 0;
        std::map<std::string, Operand> operands;
        std::vector<std::uint32_t> outputs;
        std::shared_ptr<Derived> derived = std::make_shared<Derived>();
        bool fusedRelu = false;
        // Writes into a state and returns nothing (a fused state update).
        bool inPlace = false;
        Contraction contraction = Contraction::none;
        // The operand shapes were not known at load: the step counts its multiply-adds when it runs.
        bool countsAtRun = false;
        // Deterministic, and reads constants and some but not all of the inputs (a bit per input, in
        // the order of the function's tensor inputs).
        bool reusable = false;
        std::uint64_t inputsRead = 0;
    };
    class StepContext;
    class LiveValues;
    struct Reused;
    // An output's value and the array it is to be copied into.
    struct PendingSink {
        std::uint32_t index;
        const MLMultiArray *sink;
    };
    // The sink of the value at `index`, if it has one.
    static const PendingSink *sinkFor(const std::vector<PendingSink> &sinks, std::uint32_t index);
    // Copies a made output into its sink when no live value reads the sink's memory; whether it did.
    bool trySink(LiveValues &values, const PendingSink &pending) const;

    mil::MilFunction source_;
    std::vector<Tensor> constants_;
    std::vector<Step> steps_;
    // Values no later step reads, dropped after each step so a deep network holds only live tensors.
    std::vector<std::vector<std::uint32_t>> releaseAfter_;
    std::map<std::string, Slot> names_;
    std::vector<std::string> stateNames_;
    std::map<std::string, mil::MilType> declaredTypes_;
    std::uint32_t valueCount_ = 0;
    double multiplyAdds_ = 0;
    // The function's tensor inputs in order (the bits of `Step::inputsRead`), and what the last run
    // that reused work left for the next one.
    std::vector<std::string> tensorInputs_;
    std::uint64_t reusableStepInputs_ = 0;
    std::shared_ptr<Reused> reused_;
    // The vectors of finished runs' live values, kept for the next runs (one per concurrent run at most
    // `kSpareValueStorage`), so that a steady stream of runs allocates none.
    struct ValueStorage {
        std::vector<Tensor> values;
        std::vector<std::int64_t> charged;
        // The outputs with a sink, and those of them still waiting for theirs.
        std::vector<PendingSink> sinks, pending;
    };
    static constexpr std::size_t kSpareValueStorage = 4;
    mutable std::mutex spareMutex_;
    mutable std::vector<ValueStorage> spareStorage_;

    std::map<std::string, Operand> resolveOperands(const mil::MilOperation &operation, const BlobLoader &loadBlob);
    Slot constantSlot(Tensor tensor);
    void define(const std::string &name, Slot slot, int line);
    void planReleases();
    void planReuse();
    void countMultiplyAdds();
    bool viewsOperand(const Step &step, const Tensor &output, const LiveValues &values) const;
    // The inputs a reusing run keeps for the next one to compare with: its own copy of each changed one.
    std::map<std::string, Tensor> inputsForNextRun(const std::map<std::string, Tensor> &inputs, std::uint64_t unchanged,
                                                   const std::map<std::string, Tensor> &previousInputs) const;
    void keepForNextRun(std::map<std::string, Tensor> inputs, std::map<std::size_t, std::vector<Tensor>> kept) const;
    static double multiplyAddsAtRun(const Step &step, const OpContext &context);
    // How often each value is read (a model result counts twice, its caller being a reader too) and by
    // which step last: what the fusions ask before folding a value's reader into its producer.
    struct ValueReaders {
        std::vector<int> reads;
        std::vector<std::size_t> reader;
        std::size_t onlyReader(std::uint32_t value) const;
    };
    ValueReaders valueReaders() const;
    std::vector<const mil::MilType *> valueTypes() const;
    void fuseEpilogues();
    void fuseConvAbsMaxPool(const OpDefinition *fused);
    void fuseStateUpdates(const OpDefinition *inPlace);
    static void forwardValue(Step &step, std::uint32_t value);
    bool foldAddend(Step &conv, std::size_t position, Step &add, const std::vector<std::size_t> &producers,
                    const std::vector<const mil::MilType *> &types);
    // `position` is the step's place in `steps_` when `values` holds a prediction's live values.
    KernelOutputs execute(const Step &step, std::size_t position, LiveValues *values,
                          std::map<std::string, MLMultiArray> *states) const;
};

// The tensor conformed to a declared type: converted to its element type (fp16 values are rounded) and
// checked against its fixed dimensions.
Tensor conformToDeclared(Tensor tensor, const mil::MilType &declared);

} // namespace sonvale::platform::ml
