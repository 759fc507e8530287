#pragma once
// Live input from a named sound input device. Every captured sample, converted to float
// at the job's working sample rate, goes to one sink call on the capture thread.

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

    // Prepares a capture of deviceName (a name QAudioDeviceInfo lists for input; a
    // capture of any other name fails, see Failure) delivering sampleRate samples per
    // second and channel, with channels interleaved. The device is asked for sampleRate
    // itself and converted from its own rate only where it refuses. The sound server's
    // sources, and ALSA's devices that lead to the server, are recorded on a connection
    // to the server of each capture's own, so a capture after the server was restarted
    // opens the device anew. Replaces, and first stops, the capture opened before. Does
    // not start it.
    void Open(const std::wstring& deviceName, int sampleRate, int channels);
    // Both ignore context. Stop returns once the capture thread has ended, so no sample
    // reaches the sink after it; Stop twice stops once. Start after Stop starts a new
    // capture on the same device. Without Open: nothing.
    void Start(void* context);
    void Stop(void* context);
    // Why the capture started last could not open its device or ended by itself (the
    // device went away or failed), naming the device; empty while it runs as asked or
    // after a plain Stop. Any thread.
    std::string Failure() const;

private:
    MicrophoneSourceImpl* mImpl;
};

}  // namespace tonvane
