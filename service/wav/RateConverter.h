#pragma once
// The owner of one libsamplerate converter: libsamplerate's medium-quality sinc converter
// for a fixed number of interleaved channels, deleted with its owner. The WAV reader and
// writer and the microphone capture all convert through it, so each keeps only its own
// loop of feeding blocks and taking what comes out.

#include <cstddef>

typedef struct SRC_STATE_tag SRC_STATE;

namespace tonvane {

class RateConverter {
public:
    // What one call did: frames taken from the input, frames written to the output, and
    // libsamplerate's error code (0 when none; ErrorText tells it).
    struct Step {
        long used = 0;
        long generated = 0;
        int error = 0;
    };

    RateConverter() = default;
    ~RateConverter();
    RateConverter(const RateConverter&) = delete;
    RateConverter& operator=(const RateConverter&) = delete;

    // A new converter for channels, in place of any held one; false when none could be
    // made (nothing is held then).
    bool Reset(int channels);
    // Keeps the held converter when it is for channels, otherwise as Reset.
    bool Ensure(int channels);
    // Forgets the held converter's history, ready for a new stream.
    void Restart();
    bool Ready() const { return mState != nullptr; }

    // Converts up to inFrames frames of in into up to outFrames frames of out at ratio
    // (output rate over input rate). endOfInput lets the converter flush what it holds.
    Step Process(const float* in, long inFrames, float* out, long outFrames, double ratio,
                 bool endOfInput);

    // libsamplerate takes ratios within [1/256, 256].
    static bool ValidRatio(double ratio);
    static const char* ErrorText(int error);

private:
    void Release();

    SRC_STATE* mState = nullptr;
    int mChannels = 0;
};

}  // namespace tonvane
