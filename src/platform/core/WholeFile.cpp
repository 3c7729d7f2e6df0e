/*
 * Delegates to readRegularFile and rethrows its FileReadError as std::system_error, adding the
 * full path because the inner message has only the last component.
 */
#include "platform/core/WholeFile.hpp"

#include "platform/core/RegularFile.hpp"

#include <system_error>

namespace platform {

std::string readWholeFile(const std::filesystem::path &file, std::uintmax_t maxBytes) {
    try {
        return readRegularFile(file, maxBytes);
    } catch (const FileReadError &error) {
        throw std::system_error(error.errorNumber(), std::generic_category(),
                                "cannot open " + file.string() + " (" + error.what() + ")");
    }
}

} // namespace platform
