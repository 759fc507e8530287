#pragma once
// How audible a watermark is: the mark (marked minus original) measured against the
// original by SNR, segmental SNR and its noise-to-mask ratio under MPEG-1 psychoacoustic
// model 1 (the Layer II form: 1024-point FFT, Hann window, tonal and non-tonal maskers,
// the spreading function, the threshold in quiet, critical bands).

#include <cstddef>
#include <vector>

namespace tonvane::bench {

// MPEG-1 psychoacoustic model 1 for one sample rate, applied one 1024-sample frame at a
// time to samples at full scale ±1. Levels are in dB with a full-scale sine at 96 dB in its
// spectral line, as the model expects its input normalised.
class MaskingModel {
public:
    static constexpr int kFftSize = 1024;
    static constexpr int kLines = kFftSize / 2;

    explicit MaskingModel(double sampleRate);

    // Power of each spectral line 0 .. kLines-1 of one frame (read with `stride` between
    // samples, so one channel of interleaved audio), on the model's level scale (linear).
    void Spectrum(const float* frame, int stride, std::vector<double>* power) const;
    // The global masking threshold (linear power per line, same scale) of a frame's spectrum.
    void Threshold(const std::vector<double>& power, std::vector<double>* threshold) const;

    // Critical bands that lie below the model's upper limit: lines first .. last inclusive.
    struct Band {
        int first;
        int last;
        double loHz;
        double hiHz;
    };
    const std::vector<Band>& Bands() const { return bands_; }
    // The highest line the model looks at (20 kHz or just below half the rate).
    int TopLine() const { return top_; }

    // The curves the model samples: critical-band rate in Bark and the threshold in quiet
    // (dB on the model's scale) of a frequency.
    static double Bark(double hz);
    static double ThresholdInQuietDb(double hz);

private:
    double rate_;
    int top_;
    std::vector<double> window_;
    std::vector<double> bark_;   // per line
    std::vector<double> quiet_;  // per line, linear
    std::vector<int> grid_;      // the lines the global threshold is evaluated on
    std::vector<Band> bands_;
};

// Figures of one or more original/marked pairs; Add pools them.
struct Transparency {
    double signalEnergy = 0;  // all channels
    double markEnergy = 0;
    double segSnrSum = 0;  // clamped per-segment SNR in dB, summed
    std::size_t segments = 0;
    double nmrSum = 0;  // linear noise-to-mask ratio per frame-band, summed
    std::size_t frameBands = 0;
    std::size_t bandsAbove = 0;  // frame-bands whose mark exceeds the mask
    std::size_t frames = 0;      // frames of one channel
    std::size_t framesAbove = 0;  // frames with at least one band above the mask
    // Per critical band (the model's order): summed linear ratio, frames, frames above.
    std::vector<double> bandNmrSum;
    std::vector<std::size_t> bandFrames;
    std::vector<std::size_t> bandAbove;

    void Add(const Transparency& other);
    double SnrDb() const;
    double SegmentalSnrDb() const;
    // 10 log10 of the mean linear ratio over every frame-band: the mark's total NMR.
    double NmrDb() const;
    double ShareAbove() const;        // of frame-bands
    double ShareFramesAbove() const;  // of frames
};

// Segmental SNR: 20 ms segments over all channels, each segment's SNR clamped to
// [-10, 35] dB; segments where original and mark are both silent are left out.
constexpr double kSegmentSeconds = 0.02;
constexpr double kSegmentFloorDb = -10;
constexpr double kSegmentCeilingDb = 35;

// The lag (in frames, within ±maxLag) at which `marked` best matches `original` on the
// first channel, by cross-correlation over up to 2^16 frames from the middle. A marked
// copy in step with its original gives 0.
int FindLag(const std::vector<float>& original, const std::vector<float>& marked, int channels, int maxLag);

// Measures the mark `marked` − `original` (interleaved, same channels and rate; `marked`
// read `lag` frames later, see FindLag) over their common length. Each channel is
// measured against its own original's mask, hop 512 frames.
Transparency Measure(const std::vector<float>& original, const std::vector<float>& marked, int channels,
                     double sampleRate, int lag = 0);

}  // namespace tonvane::bench
