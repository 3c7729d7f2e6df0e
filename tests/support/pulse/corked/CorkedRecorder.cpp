// Usage: pulse_corked_recorder <application id>
// Opens a record stream on the default source of the server in PULSE_SERVER, started corked, with the
// given "application.id", and keeps it open until terminated.
#include <pulse/pulseaudio.h>

#include <cstdio>

namespace {

void onStreamState(pa_stream *stream, void *) {
    // Only failure matters here; the other states need no action, as the stream is meant to stay
    // open and idle.
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED) {
        std::fprintf(stderr, "corked stream failed\n");
        std::_Exit(1);
    }
}

void onContextState(pa_context *context, void *applicationId) {
    const auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        std::fprintf(stderr, "no sound server\n");
        std::_Exit(1);
    }
    // The callback runs on each change of state, so the steps on the way to READY are passed over
    // and the stream is created only once the connection can carry it.
    if (state != PA_CONTEXT_READY)
        return;
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, static_cast<const char *>(applicationId));
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 1};
    pa_stream *stream = pa_stream_new_with_proplist(context, "corked", &spec, nullptr, properties);
    // The stream keeps its own copy of the properties, so this list can be released at once.
    pa_proplist_free(properties);
    pa_stream_set_state_callback(stream, onStreamState, nullptr);
    if (!stream || pa_stream_connect_record(stream, nullptr, nullptr, PA_STREAM_START_CORKED) < 0)
        std::_Exit(1);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    pa_mainloop *mainloop = pa_mainloop_new();
    pa_context *context = pa_context_new(pa_mainloop_get_api(mainloop), "corked recorder");
    // The callback receives argv[1] as its user data; the text lives as long as the process.
    pa_context_set_state_callback(context, onContextState, argv[1]);
    // NOAUTOSPAWN keeps the library from starting a server itself when none answers.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return 1;
    int result = 0;
    pa_mainloop_run(mainloop, &result);
    return result;
}
