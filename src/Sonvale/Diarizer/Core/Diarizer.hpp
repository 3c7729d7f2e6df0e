#pragma once

#include "Sonvale/Diarizer/DiarizerTimelineUpdate.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace sonvale {

class DiarizerSpeaker;
class DiarizerTimeline;

// What the package's neural diarizers with fixed speaker slots offer: audio fed in pieces or whole,
// enrollment of known voices, and one DiarizerTimeline that holds every segment, speaker and name.
// Samples are mono 32-bit floats; an absent source rate means they are already at targetSampleRate().
// The interface promises nothing about threads: an adopter called from several threads guards its state
// with its own lock and calls the timeline while holding it.
class Diarizer {
public:
    // Called after each model chunk with the audio processed so far, the total, and the chunks so far
    // (counting from 1).
    using ProgressCallback = std::function<void(std::int64_t processed, std::int64_t total, std::int64_t chunks)>;

    virtual ~Diarizer() = default;

    // True once the models are loaded, until cleanup().
    virtual bool isAvailable() const = 0;
    // Model output frames finalized since the last reset.
    virtual std::int64_t numFramesProcessed() const = 0;
    // Absent while the adopter does not know them (before its models are loaded).
    virtual std::optional<std::int64_t> targetSampleRate() const = 0;
    virtual std::optional<double> modelFrameHz() const = 0;
    virtual std::optional<std::int64_t> numSpeakers() const = 0;
    virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;

    // Buffers samples, resampled when another rate is given; empty input does nothing. Fails when the
    // adopter is not ready.
    virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) = 0;
    // Runs the complete model chunks buffered so far into the timeline; absent when there was none.
    virtual std::optional<DiarizerTimelineUpdate> process() = 0;
    // addAudio followed by process().
    virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                          std::optional<double> sourceSampleRate) = 0;
    // Diarizes a whole recording into a freshly reset timeline and returns it. Enrolled speakers are kept
    // when `keepingEnrolledSpeakers` is true, dropped when false, and kept when absent only if nothing was
    // processed since the last reset.
    virtual std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              const ProgressCallback &progressCallback) = 0;
    // The same for an audio file, converted to mono samples at targetSampleRate().
    virtual std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path &audioFile,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              const ProgressCallback &progressCallback) = 0;
    // Starts a new stream: clears audio and model state and resets the timeline without its speakers.
    virtual void reset() = 0;
    // Releases the models; isAvailable() becomes false.
    virtual void cleanup() = 0;
    // Learns which slot a voice takes and names that slot's speaker, leaving no segments behind. Returns
    // null for too little audio, no speech, or a slot already named when overwriting is not allowed.
    virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                           std::optional<double> sourceSampleRate,
                                                           std::optional<std::string> name,
                                                           bool overwritingAssignedSpeakerName) = 0;
    // Ends the stream: flushes buffered audio, finalizes the timeline and returns the last update; absent
    // when nothing was left, and on every later call until reset().
    virtual std::optional<DiarizerTimelineUpdate> finalizeSession() = 0;
};

} // namespace sonvale
