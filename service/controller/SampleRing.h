#pragma once
// A first-in, first-out queue of float samples in one ring of memory: blocks go in and
// out with at most two copies each, and a queue that stays within its size allocates
// nothing while samples pass through (a deque takes and frees memory all the time).
// Not locked: the controller's queue locks guard it.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tonvane {

class SampleRing {
public:
    std::size_t Size() const { return mCount; }
    bool Empty() const { return mCount == 0; }

    void Push(const float* values, std::size_t n) {
        if (mCount + n > mRing.size()) Grow(mCount + n);
        std::size_t tail = (mHead + mCount) % mRing.size();
        const std::size_t first = std::min(n, mRing.size() - tail);
        std::copy_n(values, first, mRing.data() + tail);
        std::copy_n(values + first, n - first, mRing.data());
        mCount += n;
    }

    // Moves up to n samples from the front into dest; returns how many.
    std::size_t Pop(float* dest, std::size_t n) {
        n = std::min(n, mCount);
        const std::size_t first = std::min(n, mRing.size() - mHead);
        std::copy_n(mRing.data() + mHead, first, dest);
        std::copy_n(mRing.data(), n - first, dest + first);
        DropFront(n);
        return n;
    }

    void DropFront(std::size_t n) {
        n = std::min(n, mCount);
        mCount -= n;
        mHead = mCount == 0 ? 0 : (mHead + n) % mRing.size();
    }

    // Empties the queue and gives its memory back.
    void Release() {
        std::vector<float>().swap(mRing);
        mHead = 0;
        mCount = 0;
    }

private:
    void Grow(std::size_t needed) {
        std::vector<float> bigger(std::max({needed, 2 * mRing.size(), std::size_t{4096}}));
        const std::size_t count = mCount;
        Pop(bigger.data(), count);
        mRing.swap(bigger);
        mHead = 0;
        mCount = count;
    }

    std::vector<float> mRing;
    std::size_t mHead = 0;
    std::size_t mCount = 0;
};

}  // namespace tonvane
