#pragma once

#include <functional>
#include <optional>
#include <vector>

namespace sonvale {

// Embeds the stretch of the recording from startSeconds to endSeconds afresh. Yields nothing when the
// stretch cannot be embedded, whatever the reason; an empty function means no embedder at all.
using SpanEmbedder = std::function<std::optional<std::vector<float>>(double startSeconds, double endSeconds)>;

} // namespace sonvale
