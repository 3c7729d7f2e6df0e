#include "platform/ml/MLModel.hpp"

#include "platform/log/SystemLog.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLState.hpp"
#include "platform/ml/package/ModelPackage.hpp"
#include "platform/ml/runtime/ArrayTypes.hpp"
#include "platform/ml/runtime/FloatBufferCache.hpp"
#include "platform/ml/runtime/KernelError.hpp"
#include "platform/ml/runtime/ModelFolder.hpp"
#include "platform/ml/runtime/NamedTensors.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"
#include "platform/ml/runtime/Program.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace sonvale::platform::ml {

namespace {

void writeInto(MLMultiArray &array, const Tensor &tensor) {
    if (tensor.isFloat()) {
        array.assignFloats({tensor.f(), static_cast<std::size_t>(tensor.count())});
        return;
    }
    for (std::int64_t k = 0; k < tensor.count(); ++k)
        array.setValue(k, tensor.at(k));
}

// A new array holding an output. Float32 values that nothing else holds become the array as they are:
// the array takes over their buffer, which goes back to the runtime's buffer cache when the array does.
MLMultiArray newOutputArray(Tensor &result, MLMultiArrayDataType type) {
    if (type == MLMultiArrayDataType::float32 && result.soleHolder() && result.count() > 0) {
        std::vector<std::int64_t> shape = result.shape();
        std::vector<std::int64_t> strides = MLMultiArray::denseStrides(shape);
        auto values = std::make_unique<std::vector<float>>(result.takeFloats());
        // A deallocator that holds a plain pointer fits inside its function object: no allocation of its own.
        MLMultiArray array(values->data(), std::move(shape), type, std::move(strides), [held = values.get()](void *) {
            FloatBufferCache::shared().give(std::move(*held));
            delete held;
        });
        values.release(); // the array's deallocator owns the values now
        return array;
    }
    MLMultiArray array(result.shape(), type);
    writeInto(array, result);
    return array;
}

Tensor readInput(const MLFeatureDescription &description, const MLFeatureProvider &input,
                 const mil::MilType &declared) {
    const std::optional<MLFeatureValue> value = input.featureValue(description.name);
    if (!value)
        throw MLModelError(MLModelErrorCode::featureType,
                           "Feature " + description.name + " is required but not specified.");
    const std::optional<MLMultiArray> array = value->multiArrayValue();
    if (!array)
        throw MLModelError(MLModelErrorCode::featureType, "Feature " + description.name + " must be a multi-array.");
    if (!description.allowsShape(array->shape())) {
        throw MLModelError(MLModelErrorCode::featureType,
                           "Feature " + description.name + " has shape " + shapeText(array->shape()) +
                               ", which the model does not accept (" + description.formattedType() + ")");
    }
    return tensorFromArray(*array, declared.dtype);
}

// Shapes that list the same sizes once every axis of size 1 is left out: [1, 1, 1] and [1], or
// [1, 640, 1] and [1, 1, 640]. Their elements come in the same logical order.
template <typename A, typename B> bool sameBeyondUnitAxes(const A &a, const B &b) {
    auto left = a.begin();
    auto right = b.begin();
    while (true) {
        left = std::find_if(left, a.end(), [](std::int64_t d) { return d != 1; });
        right = std::find_if(right, b.end(), [](std::int64_t d) { return d != 1; });
        if (left == a.end() || right == b.end())
            return left == a.end() && right == b.end();
        if (*left++ != *right++)
            return false;
    }
}

const MLMultiArray &checkedBacking(const std::string &name, const MLMultiArray &array, const Tensor &tensor,
                                   MLMultiArrayDataType type) {
    if (array.dataType() != type || !sameBeyondUnitAxes(array.shape(), tensor.shape())) {
        throw MLModelError(MLModelErrorCode::parameters,
                           "the output backing for " + name + " (" + dataTypeName(array.dataType()) + " " +
                               shapeText(array.shape()) + ") is incompatible with the output (" + dataTypeName(type) +
                               " " + shapeText(tensor.shape()) + ")");
    }
    return array;
}

std::uintptr_t startOf(const MLMultiArray &array) {
    return reinterpret_cast<std::uintptr_t>(array.dataPointer());
}

// Whether a result is the backing's own values (a sink filled while the program ran).
bool holdsValuesOf(const MLMultiArray &backing, const Tensor &result) {
    return result.isBorrowed() && result.f() == backing.data<float>() && result.count() == backing.count();
}

// Whether a result reads memory of any of the backings.
bool readsAnyOf(const Tensor &result, const std::map<std::string, MLMultiArray> &backings) {
    if (!result.isBorrowed() || result.count() == 0)
        return false;
    const auto first = reinterpret_cast<std::uintptr_t>(result.f());
    const std::uintptr_t end = first + static_cast<std::uintptr_t>(result.count()) * sizeof(float);
    return std::any_of(backings.begin(), backings.end(), [&](const auto &named) {
        return startOf(named.second) < end && first < startOf(named.second) + named.second.byteLength();
    });
}

// Whether the backings may be written while the program runs (each output then goes into its backing as
// soon as nothing reads that memory any more): dense float32 arrays of the shape declared for a float32
// output, none overlapping another. Any backing that is not fit leaves all of them to the end of the run,
// so that an incompatible one fails the prediction before anything is written.
bool backingsAreSinks(const MLModelDescription &description, const std::map<std::string, MLMultiArray> &backings) {
    for (const auto &[name, backing] : backings) {
        const auto &constraint = description.outputDescriptionsByName.at(name).multiArrayConstraint;
        if (!constraint || constraint->dataType != MLMultiArrayDataType::float32 ||
            backing.dataType() != MLMultiArrayDataType::float32 || !backing.isContiguous() || backing.count() == 0 ||
            std::count(constraint->shape.begin(), constraint->shape.end(), 0) != 0 ||
            !sameBeyondUnitAxes(backing.shape(), constraint->shape))
            return false;
    }
    // Outputs are few: every pair is compared.
    for (auto a = backings.begin(); a != backings.end(); ++a)
        for (auto b = std::next(a); b != backings.end(); ++b)
            if (startOf(a->second) < startOf(b->second) + b->second.byteLength() &&
                startOf(b->second) < startOf(a->second) + a->second.byteLength())
                return false;
    return !backings.empty();
}

} // namespace

MLModel::MLModel(MLModelConfiguration configuration, MLModelDescription description,
                 std::vector<std::unique_ptr<CompiledFunction>> stages)
    : configuration_(std::move(configuration)), description_(std::move(description)), stages_(std::move(stages)) {}

// Buffers kept for this model's next prediction are not needed any more (another live model refills the
// cache on its next prediction).
MLModel::~MLModel() {
    FloatBufferCache::shared().clear();
}

namespace {

std::unique_ptr<CompiledFunction> compile(ModelFolder &files, const std::optional<std::string> &functionName) {
    const mil::MilFunction &function = files.selectFunction(functionName);
    return std::make_unique<CompiledFunction>(function, OpRegistry::builtin(), files.blobLoader());
}

// Every value's size is bounded already; what is left to bound is the work of the products over them.
void checkMultiplyAdds(double count, double limit) {
    if (count <= limit)
        return;
    const auto giga = [](double value) { return std::to_string(static_cast<std::int64_t>(value / 1e9)); };
    throw MLModelError(MLModelErrorCode::io, "one prediction would take " + giga(count) +
                                                 " billion multiply-adds, more than the limit of " + giga(limit) +
                                                 " billion");
}

} // namespace

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path &folder, const MLModelConfiguration &configuration) {
    try {
        ModelFolder files(folder);
        std::vector<std::unique_ptr<CompiledFunction>> stages;
        if (files.isPipeline()) {
            for (const auto &stageFolder : files.stageFolders()) {
                ModelFolder stage(stageFolder, folder);
                stages.push_back(compile(stage, std::nullopt));
            }
        } else {
            stages.push_back(compile(files, configuration.functionName));
        }
        std::vector<const CompiledFunction *> functions;
        double multiplyAdds = 0;
        for (const auto &stage : stages) {
            functions.push_back(stage.get());
            multiplyAdds += stage->declaredMultiplyAdds();
        }
        checkMultiplyAdds(multiplyAdds, kPredictionMultiplyAddLimit);
        MLModelDescription description = files.describe(functions);
        // Linux has no accelerators to route to: the requested units are kept for callers and noted here.
        log::writeSystemLog(log::SystemLogType::debug, "Sonvale", "MLModel",
                            "Loaded " + folder.filename().string() + " (function " + description.functionName + ", " +
                                std::to_string(static_cast<std::int64_t>(multiplyAdds)) +
                                " multiply-adds per prediction) on the CPU; requested compute units: " +
                                computeUnitsName(configuration.computeUnits));
        return std::shared_ptr<MLModel>(new MLModel(configuration, std::move(description), std::move(stages)));
    } catch (const MLModelError &error) {
        throw MLModelError(error.errorCode(), "cannot load " + folder.filename().string() + ": " + error.what());
    } catch (const KernelError &error) {
        throw MLModelError(MLModelErrorCode::io, "cannot load " + folder.filename().string() + ": " + error.what());
    }
}

std::filesystem::path MLModel::compileModel(const std::filesystem::path &source) {
    std::error_code error;
    if (!std::filesystem::is_directory(source, error))
        throw MLModelError(MLModelErrorCode::io, "cannot compile " + source.string() + ": no model there");
    // A package is known by its manifest as well, so one stored under a compiled model's name compiles.
    if (source.extension() == ".mlpackage" || std::filesystem::is_regular_file(source / "Manifest.json", error))
        return package::compileToTemporaryFolder(source);
    if (!std::filesystem::exists(source / "model.mil", error) && !std::filesystem::exists(source / "model0", error))
        throw MLModelError(MLModelErrorCode::io, "cannot compile " + source.filename().string() + ": not a model");
    return source;
}

void MLModel::discardCompiledModel(const std::filesystem::path &compiled) noexcept {
    package::removeTemporaryCompilation(compiled);
}

const mil::MilType &MLModel::inputType(const std::string &name) const {
    for (const auto &stage : stages_)
        for (const auto &parameter : stage->source().inputs)
            if (parameter.name == name)
                return parameter.type;
    throw MLModelError(MLModelErrorCode::featureType, "the model has no input " + name);
}

namespace {

// A value crossing into a stage takes the type and the fixed dimensions the stage declares.
Tensor conformedInput(const mil::MilNamedType &parameter, Tensor tensor) {
    try {
        return conformToDeclared(std::move(tensor), parameter.type);
    } catch (const KernelError &error) {
        throw MLModelError(MLModelErrorCode::featureType, "pipeline value " + parameter.name + ": " + error.what());
    }
}

} // namespace

std::map<std::string, Tensor> MLModel::run(std::map<std::string, Tensor> values,
                                           std::map<std::string, MLMultiArray> *states,
                                           const std::map<std::string, MLMultiArray> *sinks) const {
    // A single function takes the inputs over and hands back its results as they are.
    if (stages_.size() == 1) {
        for (const auto &parameter : stages_[0]->source().inputs)
            if (const auto found = values.find(parameter.name); found != values.end())
                found->second = conformedInput(parameter, std::move(found->second));
        return stages_[0]->run(std::move(values), states, configuration_.predictionMemoryLimitBytes,
                               kPredictionMultiplyAddLimit, configuration_.reuseUnchangedWork, sinks);
    }
    for (const auto &stage : stages_) {
        std::map<std::string, Tensor> stageInputs;
        for (const auto &parameter : stage->source().inputs)
            if (const auto found = values.find(parameter.name); found != values.end())
                stageInputs[parameter.name] = conformedInput(parameter, found->second);
        for (auto &[name, tensor] :
             stage->run(std::move(stageInputs), states, configuration_.predictionMemoryLimitBytes,
                        kPredictionMultiplyAddLimit, configuration_.reuseUnchangedWork))
            values[name] = std::move(tensor);
    }
    return values;
}

std::unique_ptr<MLFeatureProvider> MLModel::predict(const MLFeatureProvider &input, MLState *state,
                                                    const MLPredictionOptions &options) const {
    auto outputs = std::make_unique<MLDictionaryFeatureProvider>();
    predictInto(input, state, options, *outputs);
    return outputs;
}

void MLModel::predictInto(const MLFeatureProvider &input, MLState *state, const MLPredictionOptions &options,
                          MLDictionaryFeatureProvider &outputs) const {
    // Inputs are read in place (see `tensorFromArray`) but outputs are written into their backings only
    // once nothing reads that memory any more, so an output backing may be the very array passed as an input.
    NamedTensors inputs;
    for (const auto &[name, description] : description_.inputDescriptionsByName) {
        if (description.isOptional && !input.featureValue(name))
            continue;
        insertNamed(inputs, name, readInput(description, input, inputType(name)));
    }
    for (const auto &[name, backing] : options.outputBackings) {
        if (description_.outputDescriptionsByName.count(name) == 0) {
            throw MLModelError(MLModelErrorCode::parameters,
                               "the output backing " + name + " names no output of the model");
        }
    }
    NamedTensors results;
    if (description_.stateDescriptionsByName.empty()) {
        const bool sinks = backingsAreSinks(description_, options.outputBackings);
        results = run(std::move(inputs), nullptr, sinks ? &options.outputBackings : nullptr);
    } else {
        if (state == nullptr)
            throw MLModelError(MLModelErrorCode::parameters,
                               "the model keeps state: predict with a state from makeState()");
        state->withBuffers([&](std::map<std::string, MLMultiArray> &buffers) {
            for (const auto &[name, description] : description_.stateDescriptionsByName) {
                const auto found = buffers.find(name);
                if (found == buffers.end() || found->second.shape() != description.multiArrayConstraint->shape ||
                    found->second.dataType() != description.multiArrayConstraint->dataType) {
                    throw MLModelError(MLModelErrorCode::parameters,
                                       "the state does not belong to this model (buffer " + name + ")");
                }
            }
            results = run(std::move(inputs), &buffers);
        });
    }
    deliverOutputs(results, options.outputBackings, outputs);
    recycleNodes(results);
}

void MLModel::deliverOutputs(NamedTensors &results, const std::map<std::string, MLMultiArray> &backings,
                             MLDictionaryFeatureProvider &outputs) const {
    const auto typeOf = [&](const std::string &name) {
        return description_.outputDescriptionsByName.at(name).multiArrayConstraint->dataType;
    };
    // Every backing is checked before any output is handed over or written.
    for (const auto &name : description_.outputNames)
        if (const auto backing = backings.find(name); backing != backings.end())
            checkedBacking(name, backing->second, results.at(name), typeOf(name));
    // A result that reads a backing's memory in place (an input passed on as it is, the input being the
    // backing of another output) is copied before any backing is written.
    for (const auto &name : description_.outputNames) {
        Tensor &result = results.at(name);
        const auto backing = backings.find(name);
        if (backing == backings.end())
            outputs.set(name, newOutputArray(result, typeOf(name)));
        else if (!holdsValuesOf(backing->second, result) && readsAnyOf(result, backings))
            result = Tensor::representable(result.dtype(), result.shape(), result.toFloats());
    }
    for (const auto &name : description_.outputNames) {
        const auto backing = backings.find(name);
        if (backing == backings.end())
            continue;
        const Tensor &result = results.at(name);
        if (!holdsValuesOf(backing->second, result)) { // else written while the program ran
            MLMultiArray array = backing->second;      // a copy shares the memory
            writeInto(array, result);
        }
        outputs.set(name, backing->second);
    }
    outputs.retain([&](const std::string &name) { return description_.outputDescriptionsByName.count(name) != 0; });
}

} // namespace sonvale::platform::ml
