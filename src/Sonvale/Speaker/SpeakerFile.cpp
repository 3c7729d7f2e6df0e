#include "Sonvale/Speaker/SpeakerFile.hpp"

#include "Sonvale/Speaker/SpeakerFileError.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/core/Uuid.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

namespace sonvale::SpeakerFile {
namespace {

std::string lastSystemError() {
    return std::strerror(errno);
}

// Only a regular file is read (a FIFO or device is refused rather than waited on), and its size is
// checked before anything is read.
std::string readCapped(const std::filesystem::path &path, std::uintmax_t limit) {
    try {
        return ::platform::readRegularFile(path, limit);
    } catch (const ::platform::FileReadError &error) {
        if (error.reason() == ::platform::FileReadError::Reason::tooLarge)
            throw SpeakerFileError::fileTooLarge(path, limit);
        throw SpeakerFileError::readFailed(path, error.what());
    }
}

std::string encoded(const std::filesystem::path &path, const std::vector<Speaker> &speakers) {
    try {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const Speaker &speaker : speakers)
            array.push_back(speaker);
        return array.dump();
    } catch (const nlohmann::json::exception &error) {
        throw SpeakerFileError::writeFailed(path, error.what(), std::current_exception());
    }
}

void writeWhole(const std::filesystem::path &path, const std::string &contents) {
    errno = 0;
    std::ofstream output(path, std::ios::binary | std::ios::trunc);
    if (output)
        output.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (output)
        output.flush();
    if (!output)
        throw SpeakerFileError::writeFailed(path, lastSystemError());
}

// The file a save replaces: through a symbolic link, its target, so the link stays a link.
std::filesystem::path replacedFile(const std::filesystem::path &path) {
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)))
        return std::filesystem::weakly_canonical(path);
    return path;
}

// The new contents keep the access rights of the file they replace (a database kept private stays so).
void keepPermissions(const std::filesystem::path &replaced, const std::filesystem::path &temporary) {
    std::error_code error;
    const auto status = std::filesystem::status(replaced, error);
    if (!error && std::filesystem::is_regular_file(status))
        std::filesystem::permissions(temporary, status.permissions(), std::filesystem::perm_options::replace);
}

} // namespace

std::vector<Speaker> load(const std::filesystem::path &path, std::uintmax_t sizeLimit) {
    const std::string contents = readCapped(path, sizeLimit);
    try {
        // Element by element: a file of many small entries needs memory for its speakers only.
        std::vector<Speaker> speakers;
        ::platform::parseJsonArrayText(contents,
                                       [&](nlohmann::json &&element) { speakers.push_back(element.get<Speaker>()); });
        return speakers;
    } catch (const nlohmann::json::exception &) {
        throw SpeakerFileError::invalidContents(path, std::current_exception());
    }
}

void save(const std::filesystem::path &path, const std::vector<Speaker> &speakers) {
    const std::string contents = encoded(path, speakers);
    std::filesystem::path temporary;
    try {
        const std::filesystem::path target = replacedFile(path);
        temporary = target;
        temporary += ".tmp-" + platform::Uuid::random().string();
        writeWhole(temporary, contents);
        keepPermissions(target, temporary);
        std::filesystem::rename(temporary, target);
    } catch (const std::filesystem::filesystem_error &error) {
        std::error_code ignored;
        if (!temporary.empty())
            std::filesystem::remove(temporary, ignored);
        throw SpeakerFileError::writeFailed(path, error.code().message(), std::current_exception());
    } catch (...) {
        std::error_code ignored;
        if (!temporary.empty())
            std::filesystem::remove(temporary, ignored);
        throw;
    }
}

} // namespace sonvale::SpeakerFile
