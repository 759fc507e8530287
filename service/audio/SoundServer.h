#pragma once
// The sound server, reached through libpulse on a connection of each user's own. Qt's
// sound server client connects once per process: once the server has been away, it never
// opens a device again, and its lists stay those of the server it first met. A connection
// made for each capture, playback and listing meets whatever server runs at that time, as
// a new process would.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct pa_mainloop;
struct pa_context;
struct pa_stream;

namespace tonvane {

enum class DeviceDirection { Capture, Playback };

// One connection, driven by the thread that made it and only by that one.
class ServerConnection {
public:
    using Clock = std::chrono::steady_clock;

    ServerConnection();
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Connects; false when the server does not answer by deadline or stop is set first.
    bool Connect(const std::atomic<bool>& stop, Clock::time_point deadline);
    // Runs the connection's loop once, waiting at most timeout for the server; false once
    // the connection has failed (the server went away).
    bool Step(std::chrono::milliseconds timeout);
    // Steps until state() is 1 (true) or -1 (false), deadline passes or stop is set.
    bool Await(const std::function<int()>& state, const std::atomic<bool>& stop,
               Clock::time_point deadline);
    pa_context* Context() const { return mContext; }

private:
    pa_mainloop* mLoop = nullptr;
    pa_context* mContext = nullptr;
};

// A stream of 16-bit samples to or from one of the server's devices, on a connection
// of its own.
class ServerStream {
public:
    using Clock = std::chrono::steady_clock;

    ServerStream() = default;
    ~ServerStream();
    ServerStream(const ServerStream&) = delete;
    ServerStream& operator=(const ServerStream&) = delete;

    // Opens device (empty: the server's default one, followed where the server moves it;
    // a named one is never exchanged for another, so the stream ends when the device
    // leaves) with the channels asked for, at rate where the server can convert to it,
    // else at 48 kHz. A playback to a name the server does not have plays on the default
    // device. False when the server or the device cannot be reached in time or stop is
    // set first.
    bool Open(DeviceDirection direction, const std::string& device, int rate, int channels,
              const std::atomic<bool>& stop);
    int Rate() const { return mRate; }
    // Waits up to timeout for the server. False once the stream has ended: the server or
    // the device went away.
    bool Step(std::chrono::milliseconds timeout);
    // Capture: hands everything recorded so far to deliver.
    void Read(const std::function<void(const char*, std::size_t)>& deliver);
    // Playback: the bytes the server takes now, and giving it some of them.
    std::size_t Writable() const;
    bool Write(const void* data, std::size_t bytes);

private:
    bool Good() const;

    ServerConnection mConnection;
    pa_stream* mStream = nullptr;
    int mRate = 0;
};

// The names of the server's sources (monitors included) or sinks, asked on a connection of
// its own; none when no server answers. A busy server that refuses for a moment is asked
// again.
std::optional<std::vector<std::string>> ServerDeviceNames(DeviceDirection direction);

}  // namespace tonvane
