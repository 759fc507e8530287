/*
 * Wraps one libsamplerate medium sinc converter: Reset makes it for a channel count, Ensure keeps
 * it when the count matches, Restart clears its history, and Process runs one block and reports
 * frames used, frames made and the error code.
 */
#include "service/wav/RateConverter.h"

#include <samplerate.h>

namespace tonvane {

RateConverter::~RateConverter() { Release(); }

void RateConverter::Release() {
    if (mState) src_delete(mState);
    // Zeroing the count too makes a later Ensure build a new converter after a failed Reset.
    mState = nullptr;
    mChannels = 0;
}

bool RateConverter::Reset(int channels) {
    Release();
    if (channels <= 0) return false;
    int error = 0;
    mState = src_new(SRC_SINC_MEDIUM_QUALITY, channels, &error);
    if (!mState) return false;
    mChannels = channels;
    return true;
}

bool RateConverter::Ensure(int channels) {
    if (mState && mChannels == channels) return true;
    return Reset(channels);
}

void RateConverter::Restart() {
    if (mState) src_reset(mState);
}

RateConverter::Step RateConverter::Process(const float* in, long inFrames, float* out,
                                           long outFrames, double ratio, bool endOfInput) {
    Step step;
    // Zeroed, so the fields the call does not set start at zero.
    SRC_DATA d{};
    d.data_in = in;
    d.input_frames = inFrames;
    d.data_out = out;
    d.output_frames = outFrames;
    d.end_of_input = endOfInput ? 1 : 0;
    d.src_ratio = ratio;
    step.error = src_process(mState, &d);  // also refuses a null state
    // On an error, used and generated stay 0, so a caller's loop moves nothing.
    if (step.error == 0) {
        step.used = d.input_frames_used;
        step.generated = d.output_frames_gen;
    }
    return step;
}

bool RateConverter::ValidRatio(double ratio) { return src_is_valid_ratio(ratio) != 0; }

const char* RateConverter::ErrorText(int error) { return src_strerror(error); }

}  // namespace tonvane
