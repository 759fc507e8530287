#pragma once
// Sample-rate conversion of one stream with libsamplerate's medium sinc converter, cut
// into chunks that are converted on several threads at once and handed back in order.
//
// The samples are those one converter gives for the whole stream. A converter's output
// frame j lies at input position j / ratio, and it depends only on the input around that
// position and on the position's fraction, taken as a fixed-point filter index. A fresh
// converter started at an input frame where an output frame falls exactly (a multiple of
// the rates' period) steps through the same positions from there on; its fractions are
// summed from another start, but their rounding stays far below the filter index's step,
// so the indices, and the samples, are the same (the WAV tests compare them bit for bit
// with one converter). It needs enough input before that frame (the warm-up) and after
// the chunk's end (the look-ahead) to fill the filter.
//
// Used by one thread at a time; the conversions run on the object's own threads.

#include <samplerate.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tonvane {

class ChunkedResampler {
public:
    // Null when the rates have no period short enough to cut the stream at.
    static std::unique_ptr<ChunkedResampler> Make(unsigned channels, std::uint32_t fromRate,
                                                  std::uint32_t toRate);
    ~ChunkedResampler();

    // Adds `frames` of input; End marks the end of the stream (the converter's tail follows).
    void Push(const float* samples, std::size_t frames);
    void End();
    // Moves up to `maxFrames` of converted output, in order, into dest; returns how many.
    // With `wait`, waits for the oldest chunk in work when none is finished. 0 when no
    // output is left (after End: the stream is over).
    std::size_t Pop(float* dest, std::size_t maxFrames, bool wait);
    // True when another Push would start more chunks than there are threads to convert them.
    bool Busy();
    // Forgets the stream, for a new one.
    void Reset();

    ChunkedResampler(const ChunkedResampler&) = delete;
    ChunkedResampler& operator=(const ChunkedResampler&) = delete;

private:
    struct Chunk {
        std::vector<float> input;   // warm-up, the chunk's frames and the look-ahead
        std::size_t skip = 0;       // output frames of the warm-up, left out
        std::size_t keep = 0;       // output frames of the chunk; all when `last`
        bool last = false;
        bool done = false;
        std::vector<float> output;
        std::size_t taken = 0;      // output frames already popped
    };

    ChunkedResampler(unsigned channels, double ratio, std::size_t inPeriod,
                     std::size_t outPeriod, std::size_t chunkFrames, std::size_t marginFrames);
    // A converter and its output block, one per thread, kept from chunk to chunk.
    struct Converter {
        SRC_STATE* state = nullptr;
        std::vector<float> block;
        Converter() = default;
        Converter(const Converter&) = delete;
        Converter& operator=(const Converter&) = delete;
        ~Converter();
    };

    void Dispatch(std::size_t end, bool last);
    void Convert(Chunk& chunk, Converter& converter) const;
    void Work();

    const unsigned mChannels;
    const double mRatio;
    // Every mInPeriod input frames, an output frame falls exactly on an input frame.
    const std::size_t mInPeriod;
    const std::size_t mOutPeriod;
    const std::size_t mChunkFrames;   // a multiple of the period
    const std::size_t mMarginFrames;  // warm-up and look-ahead, a multiple of the period

    // Input not yet cut into chunks, from frame mHistoryStart of the stream on.
    std::vector<float> mHistory;
    std::size_t mHistoryStart = 0;
    std::size_t mPushed = 0;      // frames pushed in all
    std::size_t mNextStart = 0;   // first frame of the next chunk
    bool mEnded = false;

    std::mutex mLock;
    std::condition_variable mWorkReady;  // a chunk to convert, or stop
    std::condition_variable mChunkDone;
    std::deque<std::shared_ptr<Chunk>> mChunks;  // in stream order
    std::deque<std::shared_ptr<Chunk>> mQueue;   // waiting for a thread
    std::vector<std::shared_ptr<Chunk>> mSpare;  // taken back, their memory kept
    Converter mInlineConverter;                  // without threads
    bool mStop = false;
    std::vector<std::thread> mThreads;
};

// Threads a conversion may use: the processors this process may run on, at most four;
// 0 on a single processor, where chunks are converted on the calling thread.
unsigned ConversionThreads();

}  // namespace tonvane
