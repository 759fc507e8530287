#include "service/wav/ChunkedResampler.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <system_error>

namespace tonvane {

namespace {

// Input frames per chunk (before rounding to the period): enough that the warm-up and
// look-ahead cost about one per cent more conversion.
constexpr std::size_t kChunkFrames = 131072;
// The medium sinc filter reaches about 46 input frames to either side at ratios of one
// and above, and that divided by the ratio below one; the margin is well beyond it.
constexpr double kFilterReach = 64.0;
constexpr long kFramesPerCall = 32768;
constexpr unsigned kMaxThreads = 4;

std::size_t RoundUp(std::size_t n, std::size_t step) { return (n + step - 1) / step * step; }

}  // namespace

unsigned ConversionThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    const unsigned processors = static_cast<unsigned>(CPU_COUNT(&set));
    return processors <= 1 ? 0 : std::min(processors, kMaxThreads);
}

std::unique_ptr<ChunkedResampler> ChunkedResampler::Make(unsigned channels,
                                                         std::uint32_t fromRate,
                                                         std::uint32_t toRate) {
    if (channels == 0 || fromRate == 0 || toRate == 0 || fromRate == toRate) return nullptr;
    const double ratio = static_cast<double>(toRate) / fromRate;
    if (!src_is_valid_ratio(ratio)) return nullptr;
    const std::uint32_t g = std::gcd(fromRate, toRate);
    const std::size_t inPeriod = fromRate / g, outPeriod = toRate / g;
    const double reach = kFilterReach / std::min(ratio, 1.0);
    const std::size_t margin = RoundUp(static_cast<std::size_t>(4 * reach) + 256, inPeriod);
    const std::size_t chunk = RoundUp(std::max(kChunkFrames, 16 * margin), inPeriod);
    // Rates without a short common period (44,100 and 47,999 Hz) cannot be cut.
    if (inPeriod > kChunkFrames / 4) return nullptr;
    std::unique_ptr<ChunkedResampler> resampler(
        new ChunkedResampler(channels, ratio, inPeriod, outPeriod, chunk, margin));
    // As many threads as can be had: with none, chunks are converted on the caller's.
    const unsigned threads = ConversionThreads();
    for (unsigned i = 0; i < threads; ++i) {
        try {
            resampler->mThreads.emplace_back(&ChunkedResampler::Work, resampler.get());
        } catch (const std::system_error&) {
            break;
        }
    }
    return resampler;
}

ChunkedResampler::ChunkedResampler(unsigned channels, double ratio, std::size_t inPeriod,
                                   std::size_t outPeriod, std::size_t chunkFrames,
                                   std::size_t marginFrames)
    : mChannels(channels),
      mRatio(ratio),
      mInPeriod(inPeriod),
      mOutPeriod(outPeriod),
      mChunkFrames(chunkFrames),
      mMarginFrames(marginFrames) {}

ChunkedResampler::Converter::~Converter() {
    if (state) src_delete(state);
}

ChunkedResampler::~ChunkedResampler() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mStop = true;
    }
    mWorkReady.notify_all();
    for (std::thread& t : mThreads) t.join();
}

void ChunkedResampler::Push(const float* samples, std::size_t frames) {
    mHistory.insert(mHistory.end(), samples, samples + frames * mChannels);
    mPushed += frames;
    while (mPushed >= mNextStart + mChunkFrames + mMarginFrames)
        Dispatch(mNextStart + mChunkFrames, false);
}

void ChunkedResampler::End() {
    if (mEnded) return;
    mEnded = true;
    Dispatch(mPushed, true);
}

void ChunkedResampler::Dispatch(std::size_t end, bool last) {
    std::shared_ptr<Chunk> chunk;
    {
        // A chunk that has been taken back lends its memory to the next one.
        std::lock_guard<std::mutex> lock(mLock);
        if (!mSpare.empty()) {
            chunk = std::move(mSpare.back());
            mSpare.pop_back();
        }
    }
    if (!chunk) chunk = std::make_shared<Chunk>();
    chunk->done = false;
    chunk->taken = 0;
    // The stream's first chunk starts as the one converter would: with nothing before.
    const std::size_t warm = mNextStart == 0 ? 0 : mMarginFrames;
    const std::size_t from = mNextStart - warm;
    const std::size_t to = last ? mPushed : end + mMarginFrames;
    chunk->input.assign(mHistory.begin() + static_cast<std::ptrdiff_t>((from - mHistoryStart) * mChannels),
                        mHistory.begin() + static_cast<std::ptrdiff_t>((to - mHistoryStart) * mChannels));
    chunk->skip = warm / mInPeriod * mOutPeriod;
    chunk->keep = (end - mNextStart) / mInPeriod * mOutPeriod;
    chunk->last = last;
    mNextStart = end;
    // Keep what the next chunk's warm-up needs.
    const std::size_t keepFrom = mNextStart > mMarginFrames ? mNextStart - mMarginFrames : 0;
    if (keepFrom > mHistoryStart) {
        mHistory.erase(mHistory.begin(),
                       mHistory.begin() + static_cast<std::ptrdiff_t>((keepFrom - mHistoryStart) * mChannels));
        mHistoryStart = keepFrom;
    }

    std::unique_lock<std::mutex> lock(mLock);
    mChunks.push_back(chunk);
    if (mThreads.empty()) {
        lock.unlock();
        Convert(*chunk, mInlineConverter);
        lock.lock();
        chunk->done = true;
        return;
    }
    mQueue.push_back(chunk);
    lock.unlock();
    mWorkReady.notify_one();
}

void ChunkedResampler::Convert(Chunk& chunk, Converter& converter) const {
    std::vector<float>& out = chunk.output;
    out.clear();
    // Each chunk starts from a converter as new: reset, or made on first use.
    int error = 0;
    if (converter.state) {
        src_reset(converter.state);
    } else {
        converter.state = src_new(SRC_SINC_MEDIUM_QUALITY, static_cast<int>(mChannels), &error);
        if (!converter.state) return;
    }
    SRC_STATE* state = converter.state;
    const std::size_t frames = chunk.input.size() / mChannels;
    out.reserve(static_cast<std::size_t>(std::ceil(frames * mRatio) + 64) * mChannels);
    std::vector<float>& block = converter.block;
    block.resize(static_cast<std::size_t>(kFramesPerCall) * mChannels);
    std::size_t used = 0;
    for (;;) {
        SRC_DATA d;
        d.data_in = chunk.input.data() + used * mChannels;
        d.input_frames = static_cast<long>(frames - used);
        d.data_out = block.data();
        d.output_frames = kFramesPerCall;
        d.end_of_input = chunk.last ? 1 : 0;
        d.src_ratio = mRatio;
        d.input_frames_used = 0;
        d.output_frames_gen = 0;
        if (src_process(state, &d) != 0) break;
        used += static_cast<std::size_t>(d.input_frames_used);
        out.insert(out.end(), block.begin(),
                   block.begin() + static_cast<std::ptrdiff_t>(d.output_frames_gen * mChannels));
        // The converter takes input ahead of what it has made of it: a chunk goes on
        // until nothing more comes out.
        if (d.input_frames_used == 0 && d.output_frames_gen == 0) break;
    }
    // Only the chunk's own frames: the warm-up's are another chunk's, and so are the
    // look-ahead's.
    const std::size_t generated = out.size() / mChannels;
    const std::size_t begin = std::min(chunk.skip, generated);
    const std::size_t end = chunk.last ? generated : std::min(chunk.skip + chunk.keep, generated);
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(end * mChannels), out.end());
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(begin * mChannels));
}

void ChunkedResampler::Work() {
    Converter converter;
    std::unique_lock<std::mutex> lock(mLock);
    for (;;) {
        mWorkReady.wait(lock, [this] { return mStop || !mQueue.empty(); });
        if (mStop) return;
        std::shared_ptr<Chunk> chunk = mQueue.front();
        mQueue.pop_front();
        lock.unlock();
        Convert(*chunk, converter);
        lock.lock();
        chunk->done = true;
        mChunkDone.notify_all();
    }
}

std::size_t ChunkedResampler::Pop(float* dest, std::size_t maxFrames, bool wait) {
    if (maxFrames == 0) return 0;
    std::unique_lock<std::mutex> lock(mLock);
    while (!mChunks.empty()) {
        Chunk& front = *mChunks.front();
        if (!front.done) {
            if (!wait) return 0;
            mChunkDone.wait(lock, [&] { return front.done; });
        }
        const std::size_t total = front.output.size() / mChannels;
        const std::size_t n = std::min(maxFrames, total - front.taken);
        std::copy_n(front.output.data() + front.taken * mChannels, n * mChannels, dest);
        front.taken += n;
        if (front.taken == total) {
            mSpare.push_back(std::move(mChunks.front()));
            mChunks.pop_front();
        }
        if (n > 0) return n;
    }
    return 0;
}

bool ChunkedResampler::Busy() {
    std::lock_guard<std::mutex> lock(mLock);
    return mChunks.size() > mThreads.size();
}

void ChunkedResampler::Reset() {
    std::unique_lock<std::mutex> lock(mLock);
    // Chunks no thread has begun are dropped; those in conversion are waited for.
    for (const auto& queued : mQueue)
        mChunks.erase(std::find(mChunks.begin(), mChunks.end(), queued));
    mQueue.clear();
    mChunkDone.wait(lock, [this] {
        return std::all_of(mChunks.begin(), mChunks.end(), [](const auto& c) { return c->done; });
    });
    mChunks.clear();
    lock.unlock();
    mHistory.clear();
    mHistoryStart = 0;
    mPushed = 0;
    mNextStart = 0;
    mEnded = false;
}

}  // namespace tonvane
