/*
 * Asks the sound server for its recording sources by running a private PulseAudio main loop inside
 * one blocking call. The callbacks form a chain: the ready state asks for the server info, its
 * answer gives the default source's name, and only then is the source list requested, so that each
 * source can be marked as it arrives. A Listing on the caller's stack carries the results between
 * them, and a timer stops the loop if the chain stalls.
 */
#include "desktop/pulse/MicrophoneList.h"

#include <pulse/pulseaudio.h>

#include <sys/time.h>

namespace vocalith {

namespace {

struct Listing {
    pa_mainloop* loop = nullptr;
    QByteArray defaultName;
    std::vector<MicrophoneSource> sources;

    void finish() { pa_mainloop_quit(loop, 0); }
};

// Called with eol 0 for each source, then once more with eol non-zero and no source: positive at
// the end of the list, negative on an error. Both stop the loop, and the sources gathered so far
// are kept.
void onSource(pa_context*, const pa_source_info* info, int eol, void* data)
{
    auto* listing = static_cast<Listing*>(data);
    if (eol != 0) {
        listing->finish();
        return;
    }
    if (!info || info->monitor_of_sink != PA_INVALID_INDEX) {
        return;
    }
    MicrophoneSource source;
    source.name = QString::fromUtf8(info->name);
    source.description = QString::fromUtf8(info->description && *info->description ? info->description : info->name);
    source.isDefault = listing->defaultName == info->name;
    listing->sources.push_back(std::move(source));
}

void onServerInfo(pa_context* context, const pa_server_info* info, void* data)
{
    auto* listing = static_cast<Listing*>(data);
    if (info && info->default_source_name) {
        listing->defaultName = info->default_source_name;
    }
    pa_operation* op = pa_context_get_source_info_list(context, &onSource, listing);
    if (op) {
        // Dropping our reference does not cancel the request; onSource is still called.
        pa_operation_unref(op);
    } else {
        listing->finish();
    }
}

void onState(pa_context* context, void* data)
{
    auto* listing = static_cast<Listing*>(data);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        pa_operation* op = pa_context_get_server_info(context, &onServerInfo, listing);
        if (op) {
            pa_operation_unref(op);
        } else {
            listing->finish();
        }
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        listing->finish();
        break;
    default:
        break;
    }
}

void onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
{
    static_cast<Listing*>(data)->finish();
}

}  // namespace

std::vector<MicrophoneSource> listMicrophones()
{
    Listing listing;
    listing.loop = pa_mainloop_new();
    if (!listing.loop) {
        return {};
    }
    pa_mainloop_api* api = pa_mainloop_get_api(listing.loop);
    pa_context* context = pa_context_new(api, "Vocalith");
    struct timeval deadline;
    gettimeofday(&deadline, nullptr);
    deadline.tv_sec += 4;
    pa_time_event* timer = api->time_new(api, &deadline, &onTimeout, &listing);
    if (context) {
        pa_context_set_state_callback(context, &onState, &listing);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            int ignored = 0;
            pa_mainloop_run(listing.loop, &ignored);
        }
        // The callback goes first, because disconnecting moves the context to the terminated state
        // and would call onState again. The context and the timer both live on the loop, so they
        // are released before it is freed.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    api->time_free(timer);
    pa_mainloop_free(listing.loop);
    return std::move(listing.sources);
}

}  // namespace vocalith
