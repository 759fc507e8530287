/*
 * Talks to the sound server through libpulse, each ServerConnection owning a mainloop and context
 * that its thread drives by polling. Connect starts the context, and Await keeps stepping the loop
 * until a state function returns 1 or -1, the deadline passes or stop is set. ServerStream::Open
 * connects its own connection, looks up a named playback sink, builds the sample spec and buffer
 * sizes, connects the stream and waits for it to be ready. Read, Writable and Write then act only
 * while Good holds. ServerDeviceNames lists names on a new connection for each Persist attempt.
 */
#include "service/audio/SoundServer.h"

#include "service/audio/Persist.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <cstdint>

namespace tonvane {
namespace {

// One deadline covers all of Open: the connection, the sink lookup and the stream becoming ready
// share these ten seconds.
constexpr auto kOpenLimit = std::chrono::seconds(10);
constexpr auto kListLimit = std::chrono::seconds(3);
constexpr auto kAwaitPoll = std::chrono::milliseconds(50);
constexpr std::uint32_t kFallbackRate = 48000;
// A capture is handed its samples every 20 ms. A playback keeps half a second at the
// server, so that the marked audio is heard soon after it was captured, yet a player kept
// from the processor for a moment on a busy machine does not leave the device without
// samples: the server would play silence meanwhile, then rewind to play what comes next
// at once.
constexpr pa_usec_t kFragmentUsec = 20000;
constexpr pa_usec_t kPlaybackUsec = 500000;

}  // namespace

ServerConnection::ServerConnection() {
    mLoop = pa_mainloop_new();
    // When the mainloop cannot be made, mContext stays null and Connect returns false.
    if (mLoop != nullptr) mContext = pa_context_new(pa_mainloop_get_api(mLoop), "Tonvane");
}

ServerConnection::~ServerConnection() {
    if (mContext != nullptr) {
        pa_context_disconnect(mContext);
        pa_context_unref(mContext);
    }
    if (mLoop != nullptr) pa_mainloop_free(mLoop);
}

bool ServerConnection::Connect(const std::atomic<bool>& stop, Clock::time_point deadline) {
    if (mContext == nullptr || pa_context_connect(mContext, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        return false;
    return Await([&] {
        const pa_context_state_t s = pa_context_get_state(mContext);
        // READY gives 1, a state still on its way gives 0, and a failed or terminated context
        // gives -1.
        return s == PA_CONTEXT_READY ? 1 : PA_CONTEXT_IS_GOOD(s) ? 0 : -1;
    }, stop, deadline);
}

bool ServerConnection::Step(std::chrono::milliseconds timeout) {
    if (mLoop == nullptr) return false;
    // pa_mainloop_prepare takes microseconds, so the 50 ms poll becomes 50000.
    if (pa_mainloop_prepare(mLoop, static_cast<int>(timeout.count() * 1000)) < 0 ||
        pa_mainloop_poll(mLoop) < 0 || pa_mainloop_dispatch(mLoop) < 0)
        return false;
    // This is also false while the context is still connecting, which is why Await checks
    // PA_CONTEXT_IS_GOOD before giving up.
    return pa_context_get_state(mContext) == PA_CONTEXT_READY;
}

bool ServerConnection::Await(const std::function<int()>& state, const std::atomic<bool>& stop,
                             Clock::time_point deadline) {
    for (;;) {
        const int s = state();
        // The state is asked before the deadline check, so an answer already present wins even
        // after the deadline has passed.
        if (s != 0) return s > 0;
        if (stop || Clock::now() > deadline) return false;
        // Until the connection is ready a failed step only means it is still being made.
        if (!Step(kAwaitPoll) && !PA_CONTEXT_IS_GOOD(pa_context_get_state(mContext)))
            return state() > 0;
    }
}

// The stream is disconnected here, before the mConnection member is destroyed after this body and
// frees its context.
ServerStream::~ServerStream() {
    if (mStream != nullptr) {
        pa_stream_disconnect(mStream);
        pa_stream_unref(mStream);
    }
}

bool ServerStream::Open(DeviceDirection direction, const std::string& device, int rate,
                        int channels, const std::atomic<bool>& stop) {
    const Clock::time_point deadline = Clock::now() + kOpenLimit;
    if (!mConnection.Connect(stop, deadline)) return false;
    pa_context* context = mConnection.Context();
    const bool playback = direction == DeviceDirection::Playback;
    std::string target = device;
    if (playback && !target.empty()) {
        // A name the server has no sink of plays on the default one.
        int found = 0;  // 0 asking, 1 found, -1 not
        // The lambda has no captures, so it converts to the plain callback pointer libpulse takes.
        auto answer = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            int* result = static_cast<int*>(data);
            if (info != nullptr) *result = 1;
            else if (eol != 0 && *result == 0) *result = -1;
        };
        pa_operation* asking = pa_context_get_sink_info_by_name(context, target.c_str(), answer, &found);
        if (asking == nullptr) return false;
        // Await returns false when found turns -1, so a "no such sink" answer still counts as
        // answered.
        const bool answered = mConnection.Await([&] { return found; }, stop, deadline) || found < 0;
        pa_operation_unref(asking);
        // No answer came before the deadline, or stop was set.
        if (!answered && found == 0) return false;
        if (found < 0) target.clear();
    }
    pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(rate),
                        static_cast<std::uint8_t>(channels)};
    // For example, a rate of 0 fails the check and becomes 48000. A bad channel count stays bad,
    // and the second check refuses it.
    if (!pa_sample_spec_valid(&spec)) spec.rate = kFallbackRate;
    if (!pa_sample_spec_valid(&spec)) return false;
    mStream = pa_stream_new(context, playback ? "Playback" : "Capture", &spec, nullptr);
    if (mStream == nullptr) return false;
    pa_buffer_attr attr;
    // The value -1 leaves each field to the server, and only the length that matters for the
    // direction is set below.
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = attr.fragsize =
        static_cast<std::uint32_t>(-1);
    if (playback)
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kPlaybackUsec, &spec));
    else
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    // PA_STREAM_DONT_MOVE is set only for a named device, so the default stream may follow the
    // server's moves.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | (target.empty() ? 0 : PA_STREAM_DONT_MOVE));
    const char* name = target.empty() ? nullptr : target.c_str();
    const int connected =
        playback ? pa_stream_connect_playback(mStream, name, &attr, flags, nullptr, nullptr)
                 : pa_stream_connect_record(mStream, name, &attr, flags);
    if (connected < 0) return false;
    // This records the rate actually opened, which may be the fallback.
    mRate = static_cast<int>(spec.rate);
    return mConnection.Await([&] {
        const pa_stream_state_t s = pa_stream_get_state(mStream);
        return s == PA_STREAM_READY ? 1 : PA_STREAM_IS_GOOD(s) ? 0 : -1;
    }, stop, deadline);
}

bool ServerStream::Good() const {
    return mStream != nullptr && pa_context_get_state(mConnection.Context()) == PA_CONTEXT_READY &&
           pa_stream_get_state(mStream) == PA_STREAM_READY;
}

bool ServerStream::Step(std::chrono::milliseconds timeout) {
    return mConnection.Step(timeout) && Good();
}

void ServerStream::Read(const std::function<void(const char*, std::size_t)>& deliver) {
    while (Good()) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // A count of zero means nothing is queued yet, and Read returns to wait for more.
        if (pa_stream_peek(mStream, &data, &bytes) < 0 || bytes == 0) return;
        if (data != nullptr) deliver(static_cast<const char*>(data), bytes);  // else a gap
        // A hole also has to be dropped, or the next peek would return it again.
        pa_stream_drop(mStream);
    }
}

std::size_t ServerStream::Writable() const {
    if (!Good()) return 0;
    const std::size_t bytes = pa_stream_writable_size(mStream);
    // pa_stream_writable_size returns (size_t)-1 on error, and that is reported as nothing
    // writable.
    return bytes == static_cast<std::size_t>(-1) ? 0 : bytes;
}

bool ServerStream::Write(const void* data, std::size_t bytes) {
    return Good() && pa_stream_write(mStream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) == 0;
}

namespace {

struct Listing {
    std::vector<std::string> names;
    bool done = false;
};

// One template serves both the source and sink callbacks, since both info types carry a name.
template <typename Info>
void Collect(pa_context*, const Info* info, int eol, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (info != nullptr) listing->names.emplace_back(info->name);
    if (eol != 0) listing->done = true;
}

}  // namespace

std::optional<std::vector<std::string>> ServerDeviceNames(DeviceDirection direction) {
    std::optional<std::vector<std::string>> result;
    // Nothing can stop a listing, so attempts end only by success, deadline or connection failure.
    const std::atomic<bool> never{false};
    Persist([&] {
        ServerConnection connection;
        const auto deadline = ServerConnection::Clock::now() + kListLimit;
        // Each attempt makes a fresh connection with its own 3 s deadline.
        if (!connection.Connect(never, deadline)) return false;
        Listing listing;
        pa_operation* asking =
            direction == DeviceDirection::Capture
                ? pa_context_get_source_info_list(connection.Context(), &Collect<pa_source_info>,
                                                  &listing)
                : pa_context_get_sink_info_list(connection.Context(), &Collect<pa_sink_info>,
                                                &listing);
        if (asking == nullptr) return false;
        const bool listed = connection.Await([&] { return listing.done ? 1 : 0; }, never, deadline);
        pa_operation_unref(asking);
        if (!listed) return false;
        // result is set only on success, so it stays empty once every attempt has failed.
        result = std::move(listing.names);
        return true;
    }, never);
    return result;
}

}  // namespace tonvane
