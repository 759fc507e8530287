#pragma once
// Live output to a named sound output device: float samples written by the job are
// played as 16-bit signed little-endian PCM at the job's working sample rate.

#include <chrono>
#include <string>

namespace tonvane {

class SpeakersSourceImpl;

class SpeakersSource {
public:
    SpeakersSource();
    ~SpeakersSource();
    SpeakersSource(const SpeakersSource&) = delete;
    SpeakersSource& operator=(const SpeakersSource&) = delete;

    // Prepares playback on deviceName (a name the output device lists offer; any other
    // name plays on the default output device) at sampleRate with channels interleaved.
    // The sound server's devices, and ALSA's devices that lead to the server, are played
    // to on a connection to the server of each playback's own, so a playback after the
    // server was restarted opens the device anew. Replaces, and first stops, the playback
    // opened before. Does not start it.
    void Open(const std::wstring& deviceName, int sampleRate, int channels);
    // Both ignore context. Stop returns once the playback thread has closed its device, or
    // after at most 1.5 s with the device left behind and the playback failed as "stopped
    // answering"; samples still queued at Stop are dropped. Without Open: nothing.
    void Start(void* context);
    void Stop(void* context);
    // Asks the playback to end without waiting; Stop with a deadline then waits for it at
    // most until then (so that several devices can be stopped within one time limit).
    void RequestStop();
    void Stop(std::chrono::steady_clock::time_point deadline);
    // Queues count interleaved samples (copied before it returns). At most 2 s stay
    // queued: beyond that the oldest samples are dropped. Without Open: dropped.
    void Write(const float* samples, int count);
    // Whether the playback started last plays: its device has taken samples, and it has
    // neither ended nor been stopped.
    bool Playing() const;
    // Why the playback started last could not open its device or ended by itself (the
    // device failed, stopped taking samples, left the sound server or stopped answering),
    // naming the device; empty while it plays as asked or after a plain Stop. Any thread.
    std::string Failure() const;

private:
    SpeakersSourceImpl* mImpl;
};

}  // namespace tonvane
