#pragma once
// The sound devices the controller drives for live jobs. Until the capture and
// playback classes are part of the build, stand-ins with the same calls do nothing,
// so live jobs start and stop but receive no audio.

#if __has_include("service/audio/MicrophoneSource.h")
#include "service/audio/MicrophoneSource.h"
#include "service/audio/SpeakersSource.h"
#else
#include <string>

namespace tonvane {

class MicrophoneSource {
public:
    MicrophoneSource(void* context, void (*sink)(void* context, float sample)) {
        (void)context;
        (void)sink;
    }
    void Open(const std::wstring& deviceName, int sampleRate, int channels) {
        (void)deviceName;
        (void)sampleRate;
        (void)channels;
    }
    void Start(void* context) { (void)context; }
    void Stop(void* context) { (void)context; }
};

class SpeakersSource {
public:
    void Open(const std::wstring& deviceName, int sampleRate, int channels) {
        (void)deviceName;
        (void)sampleRate;
        (void)channels;
    }
    void Start(void* context) { (void)context; }
    void Stop(void* context) { (void)context; }
    void Write(const float* samples, int count) {
        (void)samples;
        (void)count;
    }
};

}  // namespace tonvane
#endif
