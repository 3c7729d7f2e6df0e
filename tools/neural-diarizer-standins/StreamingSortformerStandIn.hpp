#pragma once

#include <cstdint>
#include <filesystem>

namespace sonvale::standins {

// The streaming Sortformer model's features with the fast preset's sizes: "chunk" [1, 112, 128],
// "spkcache" [1, 188, 512] and "fifo" [1, 40, 512] with their int32 lengths in; "speaker_preds_out"
// [1, 242, 4], "chunk_pre_encoder_embs_out" [1, 14, 512] and "chunk_pre_encoder_lengths_out" [1] out.
inline constexpr std::int64_t kStreamingChunkMelFrames = 112;
inline constexpr std::int64_t kStreamingChunkFrames = 14;
inline constexpr std::int64_t kStreamingFifoFrames = 40;
inline constexpr std::int64_t kStreamingCacheFrames = 188;
inline constexpr std::int64_t kStreamingEmbeddingWidth = 512;
inline constexpr std::int64_t kStreamingOutputRows =
    kStreamingCacheFrames + kStreamingFifoFrames + kStreamingChunkFrames;

// A network with chosen weights under which each tone voice of ToneVoices is one speaker slot: the low
// voice drives slot 0 and the high voice slot 1, each from the loudest mel bin of its band averaged over
// the output frame, squashed around a level between silence and speech. The first two values of every
// chunk embedding carry the two band levels, so the cache and FIFO frames the caller sends back are
// scored the same way. The rows of "speaker_preds_out" hold the present cache frames, the present FIFO
// frames and the chunk's frames without gaps, as the three length inputs say; the rest are zeros. The
// model's metadata carries the fast preset's chunk and memory sizes.
void writeStreamingSortformerStandIn(const std::filesystem::path &bundle);

// A random-weight network at the published streaming model's scale with the same features: the 8×
// convolutional subsampling front end of the chunk, its embeddings joined after the cache and FIFO, 17
// FastConformer layers of width 512, 18 transformer layers of width 192 and a sigmoid head. For speed
// measurements only. Returns the dense floating-point operations of one chunk (multiply-adds × 2).
double writeRealSizeStreamingSortformer(const std::filesystem::path &bundle);

// The Sortformer repository as a hub serves it, with the fast streaming bundle (fp16 build) at its
// path. Returns the bundle's path.
std::filesystem::path writeStreamingSortformerRepository(const std::filesystem::path &folder, bool realSize = false);

} // namespace sonvale::standins
