#pragma once

#include "Sonvale/Speaker/SpeakerTimestamp.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sonvale {

class Speaker;

// An immutable snapshot of a speaker with an integer id, for other threads and presentation code. Equal
// when id and name are; hashed by id alone.
class SendableSpeaker {
public:
    // The id is the speaker's id read as a decimal integer; any other id gives the magnitude of a 64-bit
    // hash of its text.
    explicit SendableSpeaker(const Speaker &speaker);
    SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                    SpeakerTimestamp createdAt, SpeakerTimestamp updatedAt);

    std::int64_t id() const noexcept { return id_; }
    const std::string &name() const noexcept { return name_; }
    float duration() const noexcept { return duration_; }
    const std::vector<float> &mainEmbedding() const noexcept { return mainEmbedding_; }
    SpeakerTimestamp createdAt() const noexcept { return createdAt_; }
    SpeakerTimestamp updatedAt() const noexcept { return updatedAt_; }

    // The name, or "Speaker #<id>" when the name is empty.
    std::string label() const;

    friend bool operator==(const SendableSpeaker &left, const SendableSpeaker &right) noexcept {
        return left.id_ == right.id_ && left.name_ == right.name_;
    }

private:
    std::int64_t id_;
    std::string name_;
    float duration_;
    std::vector<float> mainEmbedding_;
    SpeakerTimestamp createdAt_;
    SpeakerTimestamp updatedAt_;
};

} // namespace sonvale

template <> struct std::hash<sonvale::SendableSpeaker> {
    std::size_t operator()(const sonvale::SendableSpeaker &speaker) const noexcept {
        return std::hash<std::int64_t>()(speaker.id());
    }
};
