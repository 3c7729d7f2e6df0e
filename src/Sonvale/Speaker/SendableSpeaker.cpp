#include "Sonvale/Speaker/SendableSpeaker.hpp"

#include "Sonvale/Speaker/Speaker.hpp"
#include "Sonvale/Speaker/SpeakerIdNumber.hpp"

#include <limits>
#include <string_view>
#include <utility>

namespace sonvale {
namespace {

// FNV-1a: the same text gives the same number in every run, so labels of non-numeric ids stay put.
std::int64_t hashOfText(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return static_cast<std::int64_t>(hash);
}

// The most negative value has no positive counterpart; it is taken to the largest one.
std::int64_t magnitude(std::int64_t value) {
    if (value == std::numeric_limits<std::int64_t>::min())
        return std::numeric_limits<std::int64_t>::max();
    return value < 0 ? -value : value;
}

std::int64_t numericId(const std::string &id) {
    if (auto number = speakerIdNumber(id))
        return *number;
    return magnitude(hashOfText(id));
}

} // namespace

SendableSpeaker::SendableSpeaker(const Speaker &speaker)
    : SendableSpeaker(numericId(speaker.id()), speaker.name, speaker.duration, speaker.currentEmbedding,
                      speaker.createdAt, speaker.updatedAt) {}

SendableSpeaker::SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                                 SpeakerTimestamp createdAt, SpeakerTimestamp updatedAt)
    : id_(id), name_(std::move(name)), duration_(duration), mainEmbedding_(std::move(mainEmbedding)),
      createdAt_(createdAt), updatedAt_(updatedAt) {}

std::string SendableSpeaker::label() const {
    return name_.empty() ? "Speaker #" + std::to_string(id_) : name_;
}

} // namespace sonvale
