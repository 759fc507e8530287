/*
 * Turns the raw bytes a capture device delivers into float samples for the sink. FrameWriter takes
 * writes of any length, holds back a trailing partial frame, and hands each run of whole frames on
 * as a QAudioBuffer. Convert decodes such a buffer in chunks that fit the work arrays allocated
 * once in the constructor. When the device rate differs from the target it resamples through the
 * RateConverter, whose state carries over from buffer to buffer. Deliver then maps the channel
 * layout and calls the sink once per sample, while each kind of problem is warned about only once
 * per converter.
 */
#include "service/audio/CaptureConversion.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>

namespace tonvane {
namespace {

// Room of each work array, in samples (all channels together).
constexpr std::size_t kWorkSamples = 100000;

// Converts count samples of the given format to float; false for a format not handled.
bool DecodeSamples(const QAudioFormat& format, const char* data, std::size_t count,
                   float* out) {
    // Each sample is copied into a local before it is read, which avoids unaligned reads. Its
    // bytes are reversed when the format is not little-endian.
    const bool swap = format.byteOrder() != QAudioFormat::LittleEndian;
    auto load = [swap](const char* p, unsigned char* bytes, int size) {
        std::memcpy(bytes, p, size);
        if (swap) std::reverse(bytes, bytes + size);
    };
    const int size = format.sampleSize();
    switch (format.sampleType()) {
    case QAudioFormat::SignedInt:
        if (size == 16) {
            for (std::size_t i = 0; i < count; ++i) {
                std::int16_t s;
                load(data + 2 * i, reinterpret_cast<unsigned char*>(&s), 2);
                // Dividing by 32768 maps -32768..32767 onto -1.0 up to just under 1.0; for
                // example, 16384 gives 0.5.
                out[i] = static_cast<float>(s) / 32768.0f;
            }
            return true;
        }
        if (size == 32) {
            for (std::size_t i = 0; i < count; ++i) {
                std::int32_t s;
                load(data + 4 * i, reinterpret_cast<unsigned char*>(&s), 4);
                // The division is done in double because float cannot hold every 32-bit value
                // exactly; -2147483648 gives -1.0.
                out[i] = static_cast<float>(static_cast<double>(s) / 2147483648.0);
            }
            return true;
        }
        return false;
    case QAudioFormat::UnSignedInt:
        if (size == 8) {
            for (std::size_t i = 0; i < count; ++i) {
                // Unsigned 8-bit audio is centred on 128: 0 gives -1.0, 128 gives 0.0 and 255
                // gives about 0.992.
                out[i] = (static_cast<float>(static_cast<unsigned char>(data[i])) - 128.0f) /
                         128.0f;
            }
            return true;
        }
        return false;
    case QAudioFormat::Float:
        if (size == 32) {
            for (std::size_t i = 0; i < count; ++i) {
                // Float samples only need their byte order fixed, so they are loaded straight into
                // out.
                load(data + 4 * i, reinterpret_cast<unsigned char*>(out + i), 4);
            }
            return true;
        }
        return false;
    default:
        return false;
    }
}

}  // namespace

// Both work arrays hold kWorkSamples floats whatever the rates. Ensure is called again in Convert
// with the device's channel count when resampling is needed.
CaptureConverter::CaptureConverter(Sink sink, void* context, int targetRate, int channels)
    : mSink(std::move(sink)), mContext(context), mTargetRate(targetRate), mChannels(channels),
      mCaptured(kWorkSamples), mConverted(kWorkSamples) {
    mConverter.Ensure(channels);
}

void CaptureConverter::Deliver(const float* samples, long frames, int fromChannels) {
    // In the same layout the interleaved samples go to the sink unchanged, frames × channels
    // calls.
    if (fromChannels == mChannels) {
        const long count = frames * fromChannels;
        for (long i = 0; i < count; ++i) mSink(mContext, samples[i]);
        return;
    }
    // The device delivered another channel layout than requested: mix down to one
    // channel, or give each requested channel its counterpart (the last one repeated).
    for (long f = 0; f < frames; ++f) {
        const float* frame = samples + f * fromChannels;
        if (mChannels == 1) {
            float sum = 0.0f;
            for (int c = 0; c < fromChannels; ++c) sum += frame[c];
            // Mixing down averages the channels; a stereo frame of 0.2 and 0.6 gives 0.4.
            mSink(mContext, sum / static_cast<float>(fromChannels));
        } else {
            for (int c = 0; c < mChannels; ++c) {
                // With a mono device and two requested channels, both get frame[0]. From four
                // channels to two, channels 2 and 3 are dropped.
                mSink(mContext, frame[std::min(c, fromChannels - 1)]);
            }
        }
    }
}

void CaptureConverter::Convert(const QAudioBuffer& buffer) {
    try {
        // Without a sink or with no channels asked for, every buffer is dropped without a warning.
        if (!mSink || mChannels <= 0) return;
        const QAudioFormat format = buffer.format();
        const int rate = format.sampleRate();
        const int channels = format.channelCount();
        const long frames = buffer.frameCount();
        // More channels than kWorkSamples would make chunkFrames zero, so the chunk loop would
        // never advance.
        if (rate <= 0 || channels <= 0 || frames <= 0 ||
            static_cast<std::size_t>(channels) > kWorkSamples) {
            return;
        }
        const char* data = static_cast<const char*>(buffer.constData());
        const int bytesPerSample = format.sampleSize() / 8;
        // For a stereo device this gives 50000 frames per chunk.
        const long chunkFrames = static_cast<long>(kWorkSamples) / channels;
        // A 48000 Hz device feeding a 16000 Hz job gives a ratio of 1/3.
        const double ratio = static_cast<double>(mTargetRate) / rate;
        const bool resample = rate != mTargetRate;
        if (resample && (!RateConverter::ValidRatio(ratio) || !mConverter.Ensure(channels))) {
            if (!mWarnedConversion) {
                qWarning("Microphone: cannot convert %d Hz to %d Hz", rate, mTargetRate);
                mWarnedConversion = true;
            }
            return;
        }

        // The buffer may be larger than the work arrays: take it in chunks that fit.
        for (long first = 0; first < frames; first += chunkFrames) {
            const long count = std::min(chunkFrames, frames - first);
            // The offset is in bytes: first frame × channels × bytesPerSample.
            if (!DecodeSamples(format,
                               data + static_cast<std::size_t>(first) * channels * bytesPerSample,
                               static_cast<std::size_t>(count) * channels, mCaptured.data())) {
                if (!mWarnedFormat) {
                    qWarning("Microphone: unsupported sample format (%d bits, type %d)",
                             format.sampleSize(), static_cast<int>(format.sampleType()));
                    mWarnedFormat = true;
                }
                return;
            }
            if (!resample) {
                Deliver(mCaptured.data(), count, channels);
                continue;
            }
            // Feed the converter until every captured frame is used; it keeps its history
            // from buffer to buffer, so the input never ends.
            long used = 0;
            while (used < count) {
                const RateConverter::Step step = mConverter.Process(
                    mCaptured.data() + used * channels, count - used, mConverted.data(),
                    static_cast<long>(mConverted.size()) / channels, ratio, false);
                if (step.error != 0) {
                    if (!mWarnedConversion) {
                        qWarning("Microphone: sample rate conversion failed: %s",
                                 RateConverter::ErrorText(step.error));
                        mWarnedConversion = true;
                    }
                    return;
                }
                Deliver(mConverted.data(), step.generated, channels);
                // When the converter neither takes input nor produces output, the rest of this
                // chunk is skipped rather than looping forever.
                if (step.used == 0 && step.generated == 0) break;
                used += step.used;
            }
        }
    } catch (const std::exception& e) {
        // Any exception drops only the current buffer. Convert never throws to the device thread
        // that calls it.
        qWarning("Microphone: captured buffer dropped: %s", e.what());
    } catch (...) {
        qWarning("Microphone: captured buffer dropped");
    }
}

FrameWriter::FrameWriter(Hand hand, const QAudioFormat& format)
    : mHand(std::move(hand)), mFormat(format), mFrameBytes(std::max(1, format.bytesPerFrame())) {
    open(QIODevice::WriteOnly);
}

qint64 FrameWriter::writeData(const char* data, qint64 length) {
    if (length <= 0) return 0;
    qint64 used = 0;
    // A held-back partial frame is completed first. With 4-byte frames, 1 byte held and a 10-byte
    // write, 3 bytes finish that frame, 4 go out as one whole frame, and the last 3 are held.
    if (!mPartial.isEmpty()) {
        const qint64 need = std::min<qint64>(mFrameBytes - mPartial.size(), length);
        mPartial.append(data, static_cast<int>(need));
        used = need;
        if (mPartial.size() == mFrameBytes) {
            mHand(QAudioBuffer(mPartial, mFormat));
            mPartial.clear();
        }
    }
    // This rounds the rest down to whole frames; 7 bytes of 4-byte frames give 4.
    const qint64 whole = (length - used) / mFrameBytes * mFrameBytes;
    if (whole > 0) {
        // The buffer copies the bytes; they are only valid during this call.
        mHand(QAudioBuffer(
            QByteArray::fromRawData(data + used, static_cast<int>(whole)), mFormat));
        used += whole;
    }
    if (used < length) mPartial.append(data + used, static_cast<int>(length - used));
    // The full length is reported as written, including bytes held back, so the device never
    // resends them.
    return length;
}

}  // namespace tonvane
