#pragma once
// Live input from a named sound input device. Every captured sample, converted to float
// at the job's working sample rate, goes to one sink call on the capture thread.

#include <chrono>
#include <string>

namespace tonvane {

class MicrophoneSourceImpl;

class MicrophoneSource {
public:
    using SampleSink = void (*)(void* context, float sample);

    // The sink may be null: the captured samples are then dropped.
    MicrophoneSource(void* sinkContext, SampleSink sink);
    ~MicrophoneSource();
    MicrophoneSource(const MicrophoneSource&) = delete;
    MicrophoneSource& operator=(const MicrophoneSource&) = delete;

    // Prepares a capture of deviceName (a name the input device lists offer; a capture of
    // any other name fails, see Failure) delivering sampleRate samples per second and
    // channel, with channels interleaved. The device is asked for sampleRate itself and
    // converted from its own rate only where it refuses. The sound server's sources, and
    // ALSA's devices that lead to the server, are recorded on a connection to the server
    // of each capture's own, so a capture after the server was restarted opens the device
    // anew. Replaces, and first stops, the capture opened before. Does not start it.
    void Open(const std::wstring& deviceName, int sampleRate, int channels);
    // Both ignore context. Stop returns once the capture thread has closed its device, or
    // after at most 1.5 s with the device left behind and the capture failed as "stopped
    // answering"; either way no sample reaches the sink after it. Stop twice stops once.
    // Start after Stop starts a new capture on the same device. Without Open: nothing.
    void Start(void* context);
    void Stop(void* context);
    // Asks the capture to end without waiting; Stop with a deadline then waits for it at
    // most until then (so that several devices can be stopped within one time limit).
    void RequestStop();
    void Stop(std::chrono::steady_clock::time_point deadline);
    // Why the capture started last could not open its device or ended by itself (the
    // device went away, failed or stopped answering), naming the device; empty while it
    // runs as asked or after a plain Stop. Any thread.
    std::string Failure() const;

private:
    MicrophoneSourceImpl* mImpl;
};

}  // namespace tonvane
