#include "platform/core/WholeFile.hpp"

#include "platform/core/RegularFile.hpp"

#include <limits>
#include <system_error>

namespace platform {

std::string readWholeFile(const std::filesystem::path &file) {
    try {
        return readRegularFile(file, std::numeric_limits<std::uintmax_t>::max());
    } catch (const FileReadError &error) {
        throw std::system_error(error.errorNumber(), std::generic_category(),
                                "cannot open " + file.string() + " (" + error.what() + ")");
    }
}

} // namespace platform
