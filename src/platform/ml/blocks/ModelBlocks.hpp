#pragma once

#include "platform/ml/writer/ModelWriter.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace sonvale::platform::ml::blocks {

// A generated network block with random weights, at whatever size the caller asks: the real speech
// models' sizes for benchmarks, small ones for tests.
struct ModelBlock {
    writer::ModelWriter model;
    std::vector<writer::Output> inputs; // name, type and shape of every input to feed
    std::string output;
    writer::Dims outputShape;
    // Multiply-adds ×2 of the dense work (GEMMs and convolutions), for FLOP-rate figures.
    double flops = 0;
};

// A FastConformer layer over [1, frames, width]: half feed-forward, relative-free multi-head
// self-attention, the convolution module (pointwise, GLU, depthwise `kernel`, batch norm, SiLU,
// pointwise), a second half feed-forward and the closing layer norm.
ModelBlock conformerLayer(std::int64_t width, std::int64_t heads, std::int64_t kernel, std::int64_t frames);

// Stacked bidirectional LSTMs over [frames, batch, features] with a linear head and a softmax over
// `classes`, as in a SincNet segmentation model.
ModelBlock bidirectionalLstmStack(std::int64_t features, std::int64_t hidden, std::int64_t layers,
                                  std::int64_t frames, std::int64_t batch, std::int64_t classes);

// A ResNet34 stem and basic-block stack over a [1, 1, mels, frames] feature map: `blocks` blocks of
// `channels`, then one strided block to twice the channels with its 1×1 projection shortcut.
ModelBlock resnetStack(std::int64_t channels, std::int64_t blocks, std::int64_t mels, std::int64_t frames);

// One transducer decoder step: token embedding, single-step LSTM with state inputs, and the joint
// network (encoder and prediction projections, ReLU, vocabulary logits, log-softmax).
ModelBlock transducerStep(std::int64_t hidden, std::int64_t encoderWidth, std::int64_t vocabulary);

// The shape of an end-to-end diarization encoder: a front end of three stride-2 convolutions over the
// mel spectrogram (one full 3×3 convolution, then two depthwise-separable ones, `subsamplingChannels`
// wide) and a linear layer to `width`, `conformerLayers` FastConformer layers, a linear layer to
// `transformerWidth`, `transformerLayers` transformer layers (attention and a feed-forward block of four
// times the width), and a sigmoid head: `input` [1, mels, frames] → `output` [1, frames / 8, outputs]
// (each halving rounds up, so a frame count that 8 does not divide gives one row more).
struct ConformerTransformerShape {
    std::string input = "x";
    std::string output = "y";
    std::int64_t mels = 128;
    std::int64_t frames = 3072;
    std::int64_t subsamplingChannels = 256;
    std::int64_t width = 512;
    std::int64_t heads = 8;
    std::int64_t kernel = 9;
    std::int64_t conformerLayers = 18;
    std::int64_t transformerWidth = 192;
    std::int64_t transformerHeads = 8;
    std::int64_t transformerLayers = 18;
    std::int64_t outputs = 4;
};
ModelBlock subsampledConformerTransformer(const ConformerTransformerShape &shape);

// The streaming form of the same encoder: `input` is frame-major [1, frames, mels]; its subsampled
// embeddings (also the output `embeddingsOutput`, [1, frames / 8, width]) join after the memory inputs
// (each [1, rows, width], in the given order) before the layers, and the head scores every row:
// `output` [1, memory rows + frames / 8, outputs].
struct MemoryInput {
    std::string name;
    std::int64_t rows = 0;
};
ModelBlock memoryConformerTransformer(const ConformerTransformerShape &shape, const std::vector<MemoryInput> &memories,
                                      const std::string &embeddingsOutput);

// A cache-aware streaming FastConformer encoder over one chunk: the pre-encode cache is put in front of
// the chunk's mel frames, three stride-2 convolutions subsample them by 8, and each layer attends over its
// `cacheFrames` cached frames followed by the chunk's and runs its depthwise convolution over its
// `kernel` − 1 cached frames followed by the chunk's. Inputs: `melInput` [1, mels, frames], `preCacheInput`
// [1, mels, preCacheFrames] (none when preCacheFrames is 0), `channelCacheInput` and `timeCacheInput`; outputs `output` [1, T, width] and
// the updated caches `channelCacheOutput` and `timeCacheOutput`. The caches are [layers, 1, cacheFrames,
// width] and [layers, 1, width, kernel − 1], or with `layersFirst` false [1, layers, …].
struct CacheAwareConformerShape {
    std::string melInput = "audio_signal";
    std::string preCacheInput = "pre_cache";
    std::string channelCacheInput = "cache_last_channel";
    std::string timeCacheInput = "cache_last_time";
    std::string output = "encoded";
    std::string channelCacheOutput = "new_cache_last_channel";
    std::string timeCacheOutput = "new_cache_last_time";
    std::int64_t mels = 128;
    std::int64_t frames = 17;
    std::int64_t preCacheFrames = 16;
    std::int64_t subsamplingChannels = 256;
    std::int64_t width = 512;
    std::int64_t heads = 8;
    std::int64_t kernel = 9;
    std::int64_t layers = 17;
    std::int64_t cacheFrames = 70;
    bool layersFirst = true;
};
// Encoder frames of one chunk: (preCacheFrames + frames) halved three times, rounding up.
std::int64_t cacheAwareConformerFrames(const CacheAwareConformerShape &shape);
ModelBlock cacheAwareConformer(const CacheAwareConformerShape &shape);

} // namespace sonvale::platform::ml::blocks

namespace sonvale::platform::ml::blocks {

// A streaming diarizer with retention layers whose recurrent state is passed in and out explicitly:
// frames of `splice` = 2 × context + 1 mel frames every `subsampling` frames, a linear layer to
// `width`, `encoderLayers` retention layers (multi-scale decayed attention whose key-value memory
// carries over between chunks, a causal depthwise convolution with its cache, a feed-forward block),
// a depthwise convolution over `2 × delay + 1` frames with its window carried over, then
// `decoderLayers` retention layers over `speakerStates` speaker rows and a sigmoid head reading the
// first `speakers` rows. Inputs "features" [1, melFrames, mels], "enc_kv" [encoderLayers, 1, heads, d,
// d], "enc_scale" [encoderLayers, 1], "enc_conv_cache" [encoderLayers, 1, kernel, width], "cnn_window" [1,
// width, 2 × delay], "dec_kv" [decoderLayers, speakerStates, heads, d, d], "dec_scale" [decoderLayers, 1]
// and "valid_mask" [chunk]; outputs "probs" [1, chunk, speakers] and every state input's name followed
// by "_new". The block's `output` is "probs".
struct RetentionDiarizerShape {
    std::int64_t mels = 23;
    std::int64_t context = 7;
    std::int64_t subsampling = 10;
    std::int64_t chunk = 10;
    std::int64_t width = 256;
    std::int64_t heads = 4;
    std::int64_t encoderLayers = 4;
    std::int64_t decoderLayers = 2;
    std::int64_t kernel = 16;
    std::int64_t delay = 2;
    std::int64_t speakerStates = 6;
    std::int64_t speakers = 4;
};
ModelBlock retentionDiarizer(const RetentionDiarizerShape &shape);

} // namespace sonvale::platform::ml::blocks
