#pragma once
// The sample format both device threads ask for: 16-bit signed little-endian PCM.

#include <QAudioFormat>

namespace tonvane {

inline QAudioFormat Pcm16Format(int sampleRate, int channels) {
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleSize(16);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
    return format;
}

}  // namespace tonvane
