#pragma once

namespace sonvale {

// What a speaker database does with a known speaker it is given whose id is already stored.
enum class SpeakerInitializationMode {
    // Reset the database first (keeping permanent speakers when asked), then overwrite what is left.
    reset,
    // Fold the incoming speaker into the stored one, taking the incoming name.
    merge,
    // Replace the stored speaker.
    overwrite,
    // Ignore the incoming speaker.
    skip,
};

} // namespace sonvale
