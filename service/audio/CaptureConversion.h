#pragma once
// What a capture does with the bytes its device delivers: whole frames cut from the byte
// stream, converted to float, resampled to the job's rate and mapped to the channel count
// asked for, then handed to the sink sample by sample.

#include "service/wav/RateConverter.h"

#include <QAudioBuffer>
#include <QAudioFormat>
#include <QByteArray>
#include <QIODevice>

#include <functional>
#include <vector>

namespace tonvane {

class CaptureConverter {
public:
    using Sink = std::function<void(void*, float)>;

    // converter: libsamplerate's medium sinc converter, first made for `channels`.
    CaptureConverter(Sink sink, void* context, int targetRate, int channels);

    // One captured buffer of whole frames, in any format Qt describes.
    void Convert(const QAudioBuffer& buffer);

private:
    void Deliver(const float* samples, long frames, int fromChannels);

    Sink mSink;
    void* mContext;
    int mTargetRate;
    int mChannels;
    RateConverter mConverter;
    // Work arrays, allocated once: captured samples as float, converted samples.
    std::vector<float> mCaptured;
    std::vector<float> mConverted;
    // One warning per kind of problem and capture, not one per buffer.
    bool mWarnedFormat = false;
    bool mWarnedConversion = false;
};

// The write end a device's bytes are pushed into. Hands them on as buffers of whole
// frames; a partial frame at the end of a write waits for the next one.
class FrameWriter : public QIODevice {
public:
    using Hand = std::function<void(const QAudioBuffer&)>;
    FrameWriter(Hand hand, const QAudioFormat& format);

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override;

private:
    Hand mHand;
    QAudioFormat mFormat;
    int mFrameBytes;
    QByteArray mPartial;
};

}  // namespace tonvane
