#pragma once

#include <sys/resource.h>

namespace sonvale::testing {

// Caps the size of files this process writes, as a full disk would (writes past it fail with EFBIG
// instead of raising SIGXFSZ), and lifts the cap afterwards.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes);
    ~FileSizeCap();
    FileSizeCap(const FileSizeCap &) = delete;
    FileSizeCap &operator=(const FileSizeCap &) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

} // namespace sonvale::testing
