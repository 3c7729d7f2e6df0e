#pragma once

#include <filesystem>

namespace sonvale::standins {

class RandomWeights;

// Random-weight networks of the published voice activity models' sizes and shapes of work, for speed
// measurements. Their speech decisions still come from the stand-ins' level rules, so a benchmark
// signal with speech yields realistic numbers of segments.

// About 357,000 weights: a 258-filter strided front end over the block, four convolutions of 64 to 128
// channels, time pooling and one LSTM step of 128 cells whose states are the state outputs.
void writeSileroRealSize(const std::filesystem::path &bundle, RandomWeights &random);
// Multiply-adds × 2 of one block.
double sileroRealSizeFlopsPerBlock();

// The stand-in's log energy beside 399 learnt 10 ms filters (64,000 weights): "waveform" [1, n] →
// "features" [1, n / 160, 400].
void writeFsmnPreprocessorRealSize(const std::filesystem::path &bundle, RandomWeights &random);
// About 430,000 weights: a 400→250 projection, four memory blocks (250→128, a 20-frame depthwise
// memory filter, 128→250) and a 248-class head, after the stand-in's two silence scores: "feats"
// [1, B, 400] → "scores" [1, B, 250].
void writeFsmnScorerRealSize(const std::filesystem::path &bundle, RandomWeights &random);
// Multiply-adds × 2 per 10 ms frame: of the feature model per frame it returns, of the scorer per
// frame of its bucket.
double fsmnPreprocessorFlopsPerFrame();
double fsmnScorerFlopsPerFrame();

} // namespace sonvale::standins
