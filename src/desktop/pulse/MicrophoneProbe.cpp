/*
 * Finds out whether the sound server can be reached and has a default source that exists, in one
 * blocking call on a private PulseAudio main loop. Reaching the ready state leads to a request for
 * the server info, and the default source's name found there leads to a lookup of that source.
 * Each step writes what it learned, or why it failed, into the Probe on the caller's stack. The
 * loop ends with the last answer, with a failed connection or with the timer, whichever comes
 * first.
 */
#include "desktop/pulse/MicrophoneProbe.h"

#include <pulse/pulseaudio.h>

#include <sys/time.h>

namespace vocalith {

namespace {

struct Probe {
    pa_mainloop* loop = nullptr;
    MicrophoneStatus status;
    QByteArray defaultName;

    void finish() { pa_mainloop_quit(loop, 0); }
};

// A lookup by name gives the source first and the end marker in a separate call, so the loop is
// stopped only by the second. For an unknown name only the end marker comes, as an error with no
// source; defaultSource is then still empty, which is how the missing source is noticed.
void onSource(pa_context*, const pa_source_info* info, int eol, void* data)
{
    auto* probe = static_cast<Probe*>(data);
    if (info) {
        probe->status.defaultSource = QString::fromUtf8(info->description ? info->description : info->name);
        return;
    }
    if (eol != 0) {
        if (probe->status.defaultSource.isEmpty()) {
            probe->status.problem =
                QStringLiteral("the default source \"%1\" does not exist").arg(QString::fromUtf8(probe->defaultName));
        }
        probe->finish();
    }
}

void onServerInfo(pa_context* context, const pa_server_info* info, void* data)
{
    auto* probe = static_cast<Probe*>(data);
    // An empty name is treated like a missing one, so the lookup below always has a name to ask
    // for.
    if (!info || !info->default_source_name || !*info->default_source_name) {
        probe->status.problem = QStringLiteral("the sound server has no default source");
        probe->finish();
        return;
    }
    probe->defaultName = info->default_source_name;
    pa_operation* op = pa_context_get_source_info_by_name(context, info->default_source_name, &onSource, probe);
    if (op) {
        pa_operation_unref(op);
    } else {
        probe->finish();
    }
}

void onState(pa_context* context, void* data)
{
    auto* probe = static_cast<Probe*>(data);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        // Set before anything is asked, so the status still says that a server answered when a
        // later step fails.
        probe->status.serverReachable = true;
        pa_operation* op = pa_context_get_server_info(context, &onServerInfo, probe);
        if (op) {
            pa_operation_unref(op);
        } else {
            probe->finish();
        }
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        probe->status.problem = QStringLiteral("no sound server answers (%1)")
                                    .arg(QString::fromUtf8(pa_strerror(pa_context_errno(context))));
        probe->finish();
        break;
    default:
        break;
    }
}

void onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
{
    auto* probe = static_cast<Probe*>(data);
    probe->status.problem = QStringLiteral("the sound server did not answer in time");
    probe->finish();
}

}  // namespace

MicrophoneStatus probeMicrophone()
{
    Probe probe;
    probe.loop = pa_mainloop_new();
    if (!probe.loop) {
        probe.status.problem = QStringLiteral("cannot create a sound server connection");
        return probe.status;
    }
    pa_mainloop_api* api = pa_mainloop_get_api(probe.loop);
    pa_context* context = pa_context_new(api, "Vocalith");
    struct timeval deadline;
    gettimeofday(&deadline, nullptr);
    deadline.tv_sec += 4;
    pa_time_event* timer = api->time_new(api, &deadline, &onTimeout, &probe);
    if (context) {
        pa_context_set_state_callback(context, &onState, &probe);
        // A connection that fails at once never enters the loop, so the reason is recorded here;
        // one that fails later is reported by onState.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            probe.status.problem = QStringLiteral("no sound server answers (%1)")
                                       .arg(QString::fromUtf8(pa_strerror(pa_context_errno(context))));
        } else {
            int ignored = 0;
            pa_mainloop_run(probe.loop, &ignored);
        }
        // Disconnecting would otherwise call onState with the terminated state, and its message
        // would overwrite the result.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    api->time_free(timer);
    pa_mainloop_free(probe.loop);
    // A usable status carries no problem text, even if one was noted on the way, such as the
    // timeout's when it fires after the source has come but before the end marker.
    if (probe.status.usable()) {
        probe.status.problem.clear();
    }
    return probe.status;
}

}  // namespace vocalith
