#pragma once

namespace sonvale {

// Precision of the PocketTTS flow language model.
enum class PocketTtsPrecision { fp16, int8 };

} // namespace sonvale
