// Files made by sox in every supported format, read at their own rate and converted.
#include "service/wav/WavFile.h"
#include "tests/wav/WavTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace tonvane {
namespace {

using namespace wavtest;

// Channel c plays 300 * (c + 1) Hz at amplitude 0.5, so channel 6 is at 1800 Hz, well below half
// of the lowest rate tested, 16000.
double Tone(std::size_t frame, unsigned channel, double rate) {
    return 0.5 * std::sin(2 * M_PI * 300.0 * (channel + 1) * static_cast<double>(frame) / rate);
}

// std::system returns 0 only when the shell ran sox and it exited with 0.
bool HaveSox() { return std::system("sox --version >/dev/null 2>&1") == 0; }

TEST(WavSoxFiles, EveryFormatAtEveryRate) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    struct Format {
        const char* encoding;
        unsigned bits;
        double tolerance;  // at the file's rate
    } formats[] = {{"unsigned-integer", 8, 1.0 / 128},   {"signed-integer", 16, 1.0 / 32768},
                   {"signed-integer", 24, 1.0 / 8.0e6},  {"signed-integer", 32, 1e-7},
                   {"floating-point", 32, 1e-7},         {"floating-point", 64, 1e-7}};
    ScratchDir dir;
    const std::size_t seconds10 = 3;  // 0.3 s
    for (const Format& f : formats) {
        for (unsigned ch : {1u, 2u, 6u}) {
            // Stereo files are made at 44100 and the others at 48000, so every file is also read
            // at a rate other than its own.
            const std::uint32_t fileRate = ch == 2 ? 44100 : 48000;
            const std::size_t frames = fileRate * seconds10 / 10;
            std::vector<float> raw(frames * ch);
            for (std::size_t i = 0; i < frames; ++i) {
                for (unsigned c = 0; c < ch; ++c) raw[i * ch + c] = static_cast<float>(Tone(i, c, fileRate));
            }
            WriteBytes(dir / "tone.f32", Bytes(reinterpret_cast<unsigned char*>(raw.data()),
                                               reinterpret_cast<unsigned char*>(raw.data() + raw.size())));
            // Raw little-endian 32-bit float input is converted by sox to the tested encoding. -D
            // turns off dithering, so the error comes from quantisation alone and stays within the
            // format's tolerance.
            const std::string cmd = "sox -D -t raw -e floating-point -b 32 -L -r " + std::to_string(fileRate) +
                                    " -c " + std::to_string(ch) + " " + (dir / "tone.f32").string() + " -e " +
                                    f.encoding + " -b " + std::to_string(f.bits) + " " + (dir / "tone.wav").string();
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            for (std::uint32_t rate : {fileRate, 44100u, 48000u, 16000u}) {
                SCOPED_TRACE(testing::Message() << f.encoding << " " << f.bits << " bits, " << ch << " ch, "
                                                << fileRate << " -> " << rate);
                std::unique_ptr<WavFile, int (*)(WavFile*)> in(OpenWavFile(Wide(dir / "tone.wav"), "rb"),
                                                              CloseWavFile);
                ASSERT_TRUE(in);
                ASSERT_EQ(in->frameCount, frames);
                std::vector<float> got = ReadAll(in.get(), rate);
                ASSERT_EQ(got.size() % ch, 0u);
                // For example, 0.3 s at 44100 is 13230 frames, which read at 16000 should give
                // 13230 * 16000 / 44100 = 4800.
                const double expectedFrames = static_cast<double>(frames) * rate / fileRate;
                const std::size_t gotFrames = got.size() / ch;
                ASSERT_NEAR(static_cast<double>(gotFrames), expectedFrames, 1.0);
                // Conversion: compare away from the ends, where the filter sees the edges.
                const double tol = rate == fileRate ? f.tolerance : 1.5 * f.tolerance + 1e-5;
                const std::size_t margin = rate == fileRate ? 0 : 200;
                double worst = 0;
                for (std::size_t i = margin; i + margin < gotFrames; ++i) {
                    for (unsigned c = 0; c < ch; ++c) {
                        worst = std::max(worst, std::fabs(got[i * ch + c] - Tone(i, c, rate)));
                    }
                }
                EXPECT_LE(worst, tol);
            }
        }
    }
}

}  // namespace
}  // namespace tonvane
