/*
 * Turns a job request into the engine's parameter record, one field at a time. Unsigned settings
 * are cast to the engine's signed 32-bit fields, and flags become 0 or 1. The decoder record
 * borrows the request's three code-id vectors by pointer and count rather than copying them.
 */
#include "service/controller/JobRequests.h"

namespace tonvane {

namespace {

// Reinterprets an unsigned setting as the signed 32-bit field the engine records hold. Values up
// to 2147483647 keep their value; larger ones do not.
std::int32_t Signed(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::int32_t Count(const std::vector<std::uint32_t>& list) {
    // An empty vector gives a count of 0.
    return static_cast<std::int32_t>(list.size());
}

}  // namespace

DecoderParameters DecoderParametersOf(const DecodingInfo& request) {
    DecoderParameters parameters;
    parameters.pvalue = request.pvalue;
    // Any nonzero minimal becomes 1, not only 1 itself.
    parameters.minimal = request.minimal ? 1 : 0;
    parameters.key = request.key;
    parameters.timingCodeRangeStart = request.timingCodeRangeStart;
    parameters.timingCodeRangeStop = request.timingCodeRangeStop;
    parameters.frameSize = Signed(request.frameSize);
    parameters.sampleRate = Signed(request.sampleRate);
    parameters.decoderFactor = Signed(request.decoderFactor);
    parameters.bandStartHz = Signed(request.bandwidthStart);
    parameters.bandEndHz = Signed(request.bandwidthEnd);
    parameters.syncSecs = Signed(request.syncSecs);
    parameters.interval = Signed(request.interval);
    parameters.decayTimer = Signed(request.decayTimer);
    parameters.crc = Signed(request.crc);
    // The pointer stays valid only while the request lives and this vector is not resized. Growing
    // the request's list after this call can leave the record pointing at storage the vector no
    // longer uses.
    parameters.codeIdRange = request.codeIdRange.data();
    parameters.codeIdRangeCount = Count(request.codeIdRange);
    parameters.codeIdEERange = request.codeIdEERange.data();
    parameters.codeIdEERangeCount = Count(request.codeIdEERange);
    parameters.codeIdQuickStartEERange = request.codeIdQuickStartEERange.data();
    parameters.codeIdQuickStartEERangeCount = Count(request.codeIdQuickStartEERange);
    return parameters;
}

EncoderParameters EncoderParametersOf(const EncodingInfo& request) {
    EncoderParameters parameters;
    parameters.minimal = request.minimal ? 1 : 0;
    parameters.frameSize = Signed(request.frameSize);
    parameters.sampleRate = Signed(request.sampleRate);
    parameters.bandStartHz = Signed(request.bandwidthStart);
    parameters.bandEndHz = Signed(request.bandwidthEnd);
    parameters.crc = Signed(request.crc);
    parameters.key = request.key;
    parameters.antiReverberationFilter = request.antiReverberationFilter ? 1 : 0;
    parameters.transientFilter = request.transientFilter ? 1 : 0;
    parameters.transientFilterLimit = request.transientFilterLimit;
    parameters.watermarkAlpha = request.watermarkAlpha;
    parameters.encodingFrequency = Signed(request.encodingFrequency);
    parameters.encodingDuration = Signed(request.encodingDuration);
    parameters.encodingStart = Signed(request.encodingStart);
    return parameters;
}

}  // namespace tonvane
