#pragma once

#include <cstdint>
#include <vector>

namespace sonvale::bench {

// The arithmetic of a stack of bidirectional LSTM layers with a linear head and softmax, written by hand
// as a careful programmer would: each layer's input projection for all steps and both directions is one
// matrix product split over the shared compute pool's threads, then every step adds its recurrent product
// (one small product per direction) and applies the gates through the vectorized tanh. Random weights of
// the given sizes; only the time matters.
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
