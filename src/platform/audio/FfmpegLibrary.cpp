/*
 * Loads three FFmpeg libraries at run time and gathers their functions in a table of pointers.
 * `shared` triggers this on its first call through `attemptLoad`, which turns an exception from
 * `load` into a stored text. The outcome, good or bad, is then kept, so later calls neither load
 * nor retry.
 */
#include "platform/audio/FfmpegLibrary.hpp"

#include <dlfcn.h>

#include <memory>
#include <stdexcept>

namespace sonvale::platform::audio {
namespace {

// The major version comes from the headers compiled against, so the library opened matches the
// signatures and struct layouts this code was built with.
#define SONVALE_SONAME(name, major) "lib" name ".so." AV_STRINGIFY(major)

// RTLD_NOW makes unresolved functions fail here rather than in the middle of decoding, and
// RTLD_LOCAL keeps the library's symbols from serving other libraries' lookups.
void *openLibrary(const char *soname) {
    void *handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = ::dlerror();
        throw std::runtime_error(std::string("the FFmpeg library ") + soname + " cannot be loaded" +
                                 (reason != nullptr ? std::string(": ") + reason : std::string()));
    }
    return handle;
}

// `Function` is deduced from the table's member, whose type comes from the FFmpeg declaration, so
// the cast restores the right signature.
template <typename Function> void resolve(void *library, const char *name, Function &function) {
    void *symbol = ::dlsym(library, name);
    if (symbol == nullptr)
        throw std::runtime_error(std::string("the FFmpeg libraries lack ") + name);
    function = reinterpret_cast<Function>(symbol);
}

// One name serves as both symbol and member, so the two can't differ. A new function needs a
// member in the struct and a line in `load`; without the line its pointer stays null.
#define SONVALE_RESOLVE(library, name) resolve(library, #name, loaded.name)

// The libraries stay loaded for the life of the process, as linked ones would.
FfmpegLibrary load() {
    void *util = openLibrary(SONVALE_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR));
    void *codec = openLibrary(SONVALE_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR));
    void *format = openLibrary(SONVALE_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR));
    FfmpegLibrary loaded{};
    SONVALE_RESOLVE(util, av_strerror);
    SONVALE_RESOLVE(util, av_log_set_level);
    SONVALE_RESOLVE(util, av_sample_fmt_is_planar);
    SONVALE_RESOLVE(util, av_get_packed_sample_fmt);
    SONVALE_RESOLVE(util, av_get_sample_fmt_name);
    SONVALE_RESOLVE(util, av_dict_set);
    SONVALE_RESOLVE(util, av_dict_free);
    SONVALE_RESOLVE(util, av_rescale_q);
    SONVALE_RESOLVE(util, av_frame_alloc);
    SONVALE_RESOLVE(util, av_frame_free);
    SONVALE_RESOLVE(util, av_frame_unref);
    SONVALE_RESOLVE(codec, av_packet_alloc);
    SONVALE_RESOLVE(codec, av_packet_free);
    SONVALE_RESOLVE(codec, av_packet_unref);
    SONVALE_RESOLVE(codec, avcodec_alloc_context3);
    SONVALE_RESOLVE(codec, avcodec_free_context);
    SONVALE_RESOLVE(codec, avcodec_parameters_to_context);
    SONVALE_RESOLVE(codec, avcodec_open2);
    SONVALE_RESOLVE(codec, avcodec_send_packet);
    SONVALE_RESOLVE(codec, avcodec_receive_frame);
    SONVALE_RESOLVE(format, avformat_open_input);
    SONVALE_RESOLVE(format, avformat_find_stream_info);
    SONVALE_RESOLVE(format, avformat_close_input);
    SONVALE_RESOLVE(format, av_find_best_stream);
    SONVALE_RESOLVE(format, av_read_frame);
    // The library would otherwise print its own diagnostics on standard error, which belongs to the
    // program's callers; failures reach them as exceptions instead.
    loaded.av_log_set_level(AV_LOG_QUIET);
    return loaded;
}

#undef SONVALE_RESOLVE
#undef SONVALE_SONAME

// Either `library` is set and `failure` is empty, or `library` is null and `failure` says why.
struct LoadOutcome {
    std::unique_ptr<FfmpegLibrary> library;
    std::string failure;
};

// A static whose initialiser throws is initialised again on the next call; returning the failure
// as a value makes it final.
LoadOutcome attemptLoad() {
    try {
        return {std::make_unique<FfmpegLibrary>(load()), {}};
    } catch (const std::exception &error) {
        return {nullptr, error.what()};
    }
}

} // namespace

const FfmpegLibrary *FfmpegLibrary::shared(std::string &failure) {
    // The language runs this initialiser once even when several threads arrive together; the
    // others wait for it.
    static const LoadOutcome outcome = attemptLoad();
    // Overwritten on every call, so success clears an older message in the caller's string.
    failure = outcome.failure;
    return outcome.library.get();
}

} // namespace sonvale::platform::audio
