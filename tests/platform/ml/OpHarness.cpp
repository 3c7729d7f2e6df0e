/*
 * Runs operations the way an application would: a program is built with ModelWriter, written to a
 * temporary folder, loaded with MLModel and predicted once. runUnary adds the usual "x" input and
 * passes on to runOp, which uses makeArray for its inputs and loadWritten for the model.
 */
#include "OpHarness.hpp"

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/runtime/ArrayTypes.hpp"
#include "support/TemporaryDirectory.hpp"

namespace sonvale::platform::ml::testing {

using writer::ref;

std::shared_ptr<MLModel> loadWritten(const writer::ModelWriter &model, const MLModelConfiguration &configuration) {
    // A local object, so the returned model outlives it and must not count on the folder
    // afterwards.
    sonvale::testing::TemporaryDirectory directory;
    model.write(directory / "Op.mlmodelc");
    return MLModel::load(directory / "Op.mlmodelc", configuration);
}

MLMultiArray makeArray(std::vector<std::int64_t> shape, const std::vector<float> &values, MLMultiArrayDataType type) {
    MLMultiArray array(std::move(shape), type);
    // Fills by flat index. With fewer values than elements, the rest stay as the constructor left
    // them.
    for (std::size_t k = 0; k < values.size(); ++k)
        array.setValue(static_cast<std::int64_t>(k), values[k]);
    return array;
}

std::vector<Result> runOp(const std::string &type, const std::vector<Feed> &feeds,
                          const std::vector<std::pair<std::string, writer::Value>> &operands,
                          const std::vector<writer::Output> &outputs, const std::string &opset) {
    writer::ModelWriter model(opset);
    std::map<std::string, MLMultiArray> inputs;
    for (const Feed &feed : feeds) {
        model.input(feed.name, feed.type, feed.shape);
        // The array type follows the declared type of the feed, so the prediction receives what
        // the program's input asks for.
        inputs.emplace(feed.name, makeArray(feed.shape, feed.values, arrayTypeFor(feed.type, feed.name)));
    }
    model.op(type, operands, outputs);
    for (const auto &output : outputs)
        model.output(output.name);
    const auto loaded = loadWritten(model);
    const auto provider = loaded->prediction(MLDictionaryFeatureProvider(inputs));
    std::vector<Result> results;
    for (const auto &output : outputs) {
        const MLMultiArray array = *provider->multiArray(output.name);
        // Values come back as floats whatever the output type, in the order of the outputs
        // argument.
        results.push_back({array.shape(), array.toFloats()});
    }
    return results;
}

Result runUnary(const std::string &type, writer::Dims shape, std::vector<float> values,
                std::vector<std::pair<std::string, writer::Value>> operands, writer::Dims outputShape,
                writer::DType outputType) {
    // Callers list only the operands after "x", which is put first here.
    operands.insert(operands.begin(), {"x", ref("x")});
    return runOp(type, {{"x", writer::DType::fp32, shape, std::move(values)}}, operands,
                 {{"out", outputType, std::move(outputShape)}})[0];
}

} // namespace sonvale::platform::ml::testing
