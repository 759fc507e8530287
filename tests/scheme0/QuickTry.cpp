/*
 * Times one scheme 0 encode of 30 s of seeded mono noise at 44100 Hz carrying code 165, then a
 * file decode of the result. It prints the sizes, both timings, the encoder's events and each
 * decision. The payload comes from the first argument, else 8.
 */
#include <chrono>
#include <cstdio>
#include "Scheme0Harness.h"
using namespace scheme0test;
int main(int argc, char** argv) {
    int payload = argc > 1 ? atoi(argv[1]) : 8;
    int rate = 44100;
    auto in = Noise(30, rate, 1, 7);
    auto t0 = std::chrono::steady_clock::now();
    auto out = Encode(in, payload, EncoderFor({"165"}, 1, rate, 1, 1234));
    auto t1 = std::chrono::steady_clock::now();
    printf("in %zu out %zu enc %.3fs\n", in.size(), out.size(), std::chrono::duration<double>(t1-t0).count());
    for (auto& e : H().events) printf("enc %d %s %.1f %u\n", e.kind, e.text.c_str(), e.timeMs, e.code);
    auto d = DecodeFile(out, payload, FileDecoderFor(rate, 1, 1234));
    auto t2 = std::chrono::steady_clock::now();
    printf("dec %.3fs raw %zu\n", std::chrono::duration<double>(t2-t1).count(), H().raw.size());
    for (auto& e : d) printf("dec %d %s %.1f %.2f %u\n", e.kind, e.text.c_str(), e.timeMs, e.value, e.code);
}
