#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sonvale {

// One labelled stretch of speech, in seconds.
struct DERSpeakerSegment {
    std::string speaker;
    double start;
    double end;

    friend bool operator==(const DERSpeakerSegment &, const DERSpeakerSegment &) = default;
};

// A diarization error rate with its parts in seconds and the hypothesis → reference speaker mapping
// it was scored with.
struct DERResult {
    double der; // (confusion + falseAlarm + miss) / totalRefSpeech, a fraction; 0 without reference speech
    double confusion;
    double falseAlarm;
    double miss;
    double totalRefSpeech; // once per active reference speaker
    std::map<std::string, std::string> mapping;
};

namespace DiarizationDER {

// The largest frame grid (frames × speakers of both labellings) that compute() builds; recordings of
// a day at 10 ms frames with dozens of speakers fit.
inline constexpr std::int64_t kMaxGridCells = std::int64_t{1} << 30;

// Scores `hyp` against `ref` on frames of `frameStep` seconds, leaving unscored a zone `collar` seconds
// wide centred on every reference boundary. Hypothesis speakers are mapped one-to-one to the reference
// speakers they share the most frames with. Throws DiarizationDERError for a frame step that is not a
// positive finite number, a negative or non-finite collar, a non-finite segment time, or a frame grid
// larger than kMaxGridCells.
DERResult compute(const std::vector<DERSpeakerSegment> &ref, const std::vector<DERSpeakerSegment> &hyp,
                  double frameStep, double collar);

} // namespace DiarizationDER

} // namespace sonvale

template <> struct std::hash<sonvale::DERSpeakerSegment> {
    std::size_t operator()(const sonvale::DERSpeakerSegment &segment) const noexcept;
};
