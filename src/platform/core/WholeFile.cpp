#include "platform/core/WholeFile.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace platform {

std::string readWholeFile(const std::filesystem::path &file) {
    std::ifstream input(file, std::ios::binary);
    if (!input)
        throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    std::string bytes(std::istreambuf_iterator<char>(input), {});
    if (input.bad())
        throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
    return bytes;
}

} // namespace platform
