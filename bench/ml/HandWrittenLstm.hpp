#pragma once

#include <cstdint>
#include <vector>

namespace sonvale::bench {

// The arithmetic of a stack of bidirectional LSTM layers with a linear head and softmax, written
// directly against the BLAS on one thread, as one would write it by hand: each layer's input projection
// for all steps and both directions is one sgemm, then every step adds its recurrent product (one small
// sgemm per direction) and applies the gates. Random weights of the given sizes; only the time matters.
class HandWrittenLstm {
public:
    HandWrittenLstm(std::int64_t features, std::int64_t hidden, std::int64_t layers, std::int64_t frames,
                    std::int64_t batch, std::int64_t classes);

    // Runs the stack over `x` [frames, batch, features]; returns the [frames, batch, classes] output.
    const std::vector<float> &run(const std::vector<float> &x);

private:
    struct Layer {
        std::int64_t in;
        std::vector<float> inputWeights;     // [2 · 4H, in]: both directions' W_ih stacked
        std::vector<float> bias;             // [2 · 4H]
        std::vector<float> recurrentWeights; // [2][4H, H]
    };
    void runLayer(const Layer &layer, const float *x, float *y);

    std::int64_t hidden_, frames_, batch_, classes_;
    std::vector<Layer> layers_;
    std::vector<float> headWeights_, projected_, gates_, h_, c_, sequenceA_, sequenceB_, output_;
};

} // namespace sonvale::bench
