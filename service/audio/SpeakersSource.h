#pragma once
// Live output to a named sound output device: float samples written by the job are
// played as 16-bit signed little-endian PCM at the job's working sample rate.

#include <string>

namespace tonvane {

class SpeakersSourceImpl;

class SpeakersSource {
public:
    SpeakersSource();
    ~SpeakersSource();
    SpeakersSource(const SpeakersSource&) = delete;
    SpeakersSource& operator=(const SpeakersSource&) = delete;

    // Prepares playback on deviceName (a name QAudioDeviceInfo lists for output; any
    // other name plays on the default output device) at sampleRate with channels
    // interleaved. Replaces, and first stops, the playback opened before. Does not start it.
    void Open(const std::wstring& deviceName, int sampleRate, int channels);
    // Both ignore context. Stop returns once the playback thread has ended; samples still
    // queued at Stop are dropped. Without Open: nothing.
    void Start(void* context);
    void Stop(void* context);
    // Queues count interleaved samples (copied before it returns). At most 2 s stay
    // queued: beyond that the oldest samples are dropped. Without Open: dropped.
    void Write(const float* samples, int count);
    // Why the playback started last could not open its device or ended by itself (the
    // device failed, stopped taking samples or left the sound server's list), naming the
    // device; empty while it plays as asked or after a plain Stop. Any thread.
    std::string Failure() const;

private:
    SpeakersSourceImpl* mImpl;
};

}  // namespace tonvane
