// Settings that cannot work are refused by both engines alike; silence, stale audio
// and short inputs never produce a code.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Scheme1Harness.h"

namespace tonvane::testing {
namespace {

// Each case is one setting that both engines must refuse. A nonzero decoderFactor marks a case for
// the detector only, and an alpha other than 1.5 marks one for the encoder only. Cases that keep
// both defaults, such as "no channels", run in both tests.
struct Refusal {
    const char* name;
    Scheme1Settings settings;
    int decoderFactor = 0;
    double alpha = 1.5;
    int channels = 1;
};

std::vector<Refusal> Refusals() {
    // The lambda copies default settings and applies one change, so each case differs from the
    // defaults in only the field under test.
    auto with = [](auto change) {
        Scheme1Settings s;
        change(s);
        return s;
    };
    const Scheme1Settings base;
    return {
        {"sample rate 0", with([](Scheme1Settings& s) { s.sampleRate = 0; })},
        {"negative sample rate", with([](Scheme1Settings& s) { s.sampleRate = -48000; })},
        {"frame size not a power of two", with([](Scheme1Settings& s) { s.frameSize = 2000; })},
        {"frame size 128", with([](Scheme1Settings& s) { s.frameSize = 128; })},
        {"frame size 32768", with([](Scheme1Settings& s) { s.frameSize = 32768; })},
        {"frame size 1", with([](Scheme1Settings& s) { s.frameSize = 1; })},
        {"no bits", with([](Scheme1Settings& s) { s.payloadBits = 0; s.crc = 0; })},
        {"32 + 4 bits", with([](Scheme1Settings& s) { s.payloadBits = 32; s.crc = 4; })},
        {"CRC 3", with([](Scheme1Settings& s) { s.crc = 3; })},
        {"CRC 16", with([](Scheme1Settings& s) { s.crc = 16; })},
        {"decoder factor 11 at N 2048", base, 11},
        {"negative decoder factor", base, -1},
        // 529 bins at N 2048 hold 12 bits of 2^5 bins each, not of 2^6: an empty
        // pattern per bit would decode every window as the same word.
        {"minimal, band too narrow for the decoder factor", with([](Scheme1Settings& s) { s.minimal = 1; }), 6},
        {"strength 0", base, 0, 0.0},
        {"negative strength", base, 0, -1.0},
        {"strength not a number", base, 0, std::numeric_limits<double>::quiet_NaN()},
        {"infinite strength", base, 0, std::numeric_limits<double>::infinity()},
        // 1.5 over the least bin weight of the band (1.3) is 1.1538: the limit said is 1.154.
        {"strength 0.5, below the band's least", base, 0, 0.5},
        {"strength 1.154, the band's least", base, 0, 1.154},
        {"band of one bin", with([](Scheme1Settings& s) { s.bandStartHz = 600; s.bandEndHz = 610; })},
        {"band above half the rate", with([](Scheme1Settings& s) { s.bandStartHz = 30000; s.bandEndHz = 40000; })},
        {"band upside down", with([](Scheme1Settings& s) { s.bandStartHz = 13000; s.bandEndHz = 600; })},
        {"no channels", base, 0, 1.5, 0},
    };
}

TEST(Scheme1Refusal, EncoderSaysWhyOnceAndPassesTheAudioThrough) {
    const std::vector<float> input = Noise(20000, 1, 1);
    for (const Refusal& r : Refusals()) {
        // The encoder test runs every case except the decoder-factor ones.
        if (r.decoderFactor != 0) continue;  // the encoder has no decoder factor
        EncoderParameters p = MakeEncoder(r.settings, {}, ScheduleKind::SingleCode, r.channels, input.size());
        const char* codes[] = {"77"};
        p.codeStrings = codes;
        p.codeStringCount = 1;
        p.watermarkAlpha = r.alpha;
        Session session;
        const std::vector<float> out = Encode(p, input, session, r.settings.payloadBits);
        // A refused encoder sends exactly one report, of kind Detection, whose text starts with
        // "Error: ". The audio comes back identical to the input.
        ASSERT_EQ(session.reports.size(), 1u) << r.name;
        EXPECT_EQ(session.reports[0].kind, EngineEventKind::Detection) << r.name;
        // rfind(prefix, 0) == 0 holds only when the text starts with the prefix.
        EXPECT_EQ(session.reports[0].text.rfind("Error: ", 0), 0u) << r.name << ": " << session.reports[0].text;
        EXPECT_EQ(out, input) << r.name;
    }
}

TEST(Scheme1Refusal, DetectorSaysWhyOnceAndEnds) {
    const std::vector<float> input = Noise(20000, 1, 1);
    for (const Refusal& r : Refusals()) {
        if (r.alpha != 1.5) continue;  // the detector has no strength
        DecoderParameters p = MakeDecoder(r.settings, r.channels, input.size());
        p.decoderFactor = r.decoderFactor;
        Session session;
        // A refused detector sends one error report and no progress, and makes exactly one stop
        // request with value 1.
        Detect(p, input, session, r.settings.payloadBits);
        ASSERT_EQ(session.reports.size(), 1u) << r.name;
        EXPECT_EQ(session.reports[0].text.rfind("Error: ", 0), 0u) << r.name;
        EXPECT_TRUE(session.progress.empty()) << r.name;
        EXPECT_EQ(session.stopRequests, std::vector<int>{1}) << r.name;
    }
}

TEST(Scheme1Refusal, BandsBeyondTheSpectrumAreClampedAlikeInBothEngines) {
    // The usual 600..13000 Hz band at 16 kHz ends at half the rate; both engines use
    // the clamped band and still agree.
    Scheme1Settings s;
    // At 16 kHz half the rate is 8000 Hz, below the default band end of 13000 Hz, so the band must
    // be clamped.
    s.sampleRate = 16000;
    const std::vector<float> input = Noise(16000 * 3, 1, 2);
    const std::vector<float> marked = Encode(s, input, 1, {"77"});
    Session session;
    Detect(MakeDecoder(s, 1, marked.size()), marked, session, 8);
    const std::vector<Event> found = Detections(session);
    ASSERT_FALSE(found.empty());
    // Every detection has to read 77, which shows that the encoder and detector clamped the band
    // in the same way.
    for (const Event& e : found) EXPECT_EQ(e.code, 77u);
    // Decoder factor 10 is the largest at N 2048; full mode does not use it.
    DecoderParameters p = MakeDecoder(Scheme1Settings{}, 1, input.size());
    // This is the counterpart of the refused factor 11 above: 10 at the same frame size raises no
    // "Error: " report.
    p.decoderFactor = 10;
    Session full;
    Detect(p, input, full, 8);
    for (const Event& e : full.reports) EXPECT_NE(e.text.rfind("Error: ", 0), 0u);
}

TEST(Scheme1Refusal, EdgeSettingsThatAreAcceptedRunCleanly) {
    struct Case {
        const char* name;
        Scheme1Settings settings;
        int decoderFactor;
        double alpha = 1.5;
    };
    auto with = [](auto change) {
        Scheme1Settings s;
        change(s);
        return s;
    };
    // 1.155 sits just above 1.5 / 1.3 ≈ 1.1538, which the list above refuses at 1.154.
    const Case cases[] = {
        {"strength just above the band's least", Scheme1Settings{}, 0, 1.155},
        // The least strength is the band's: above 6 kHz no weight is below 1.5.
        {"strength 1.05 in a band above 6 kHz",
         with([](Scheme1Settings& s) { s.bandStartHz = 6000; }), 0, 1.05},
        {"one bit", with([](Scheme1Settings& s) { s.payloadBits = 1; s.crc = 0; }), 0},
        {"32 bits", with([](Scheme1Settings& s) { s.payloadBits = 32; s.crc = 0; }), 0},
        {"24 + 6 bits", with([](Scheme1Settings& s) { s.payloadBits = 24; s.crc = 6; }), 0},
        {"N 256", with([](Scheme1Settings& s) { s.frameSize = 256; }), 0},
        {"N 16384", with([](Scheme1Settings& s) { s.frameSize = 16384; }), 0},
        {"band from 0 Hz", with([](Scheme1Settings& s) { s.bandStartHz = 0; }), 0},
        {"minimal, largest factor the band allows", with([](Scheme1Settings& s) { s.minimal = 1; }), 5},
        {"minimal, band from 0 Hz", with([](Scheme1Settings& s) { s.minimal = 1; s.bandStartHz = 0; }), 0},
    };
    const std::vector<float> input = Noise(24000, 1, 3);
    for (const Case& c : cases) {
        Session encoding;
        EncoderParameters e = MakeEncoder(c.settings, {}, ScheduleKind::SingleCode, 1, input.size());
        const char* codes[] = {"1"};
        e.codeStrings = codes;
        e.codeStringCount = 1;
        e.antiReverberationFilter = 1;
        e.transientFilter = 1;
        // Both filters are switched on, so the accepted settings also run the filter paths.
        e.transientFilterLimit = 0.9;
        e.watermarkAlpha = c.alpha;
        const std::vector<float> out = Encode(e, input, encoding, c.settings.payloadBits);
        EXPECT_EQ(out.size(), input.size()) << c.name;
        // An accepted run sends only its summary line, so exactly one report is expected.
        ASSERT_EQ(encoding.reports.size(), 1u) << c.name << ": " << encoding.reports[0].text;
        DecoderParameters d = MakeDecoder(c.settings, 1, out.size());
        d.decoderFactor = c.decoderFactor;
        // In live mode raw detections are also reported, which widens what the error check below
        // covers.
        d.isFile = 0;
        Session decoding;
        Detect(d, out, decoding, c.settings.payloadBits);
        for (const Event& r : decoding.reports) EXPECT_NE(r.text.rfind("Error: ", 0), 0u) << c.name;
    }
}

TEST(Scheme1Detector, DigitalSilenceNeverDecodes) {
    const std::vector<float> silence(48000 * 2, 0.0f);
    struct Case {
        int minimal, crc;
    } const cases[] = {{0, 4}, {0, 0}, {1, 0}, {1, 4}};
    for (const Case& c : cases) {
        Scheme1Settings s;
        s.minimal = c.minimal;
        s.crc = c.crc;
        DecoderParameters p = MakeDecoder(s, 1, silence.size());
        p.isFile = 0;  // live: raw detections would be reported too
        Session session;
        Detect(p, silence, session, 8);
        EXPECT_TRUE(session.reports.empty()) << c.minimal << " " << c.crc;
        // Silence produces neither final nor raw reports.
        EXPECT_TRUE(session.processing.empty()) << c.minimal << " " << c.crc;
    }
    // Silence before marked audio does not keep the mark from being found.
    Scheme1Settings s;
    std::vector<float> audio(48000, 0.0f);
    const std::vector<float> noise = Noise(48000 * 3, 1, 9);
    const std::vector<float> marked = Encode(s, noise, 1, {"77"});
    // One second of silence is placed before the marked audio.
    audio.insert(audio.end(), marked.begin(), marked.end());
    const std::vector<Event> found = Detections(Detect(s, audio));
    ASSERT_FALSE(found.empty());
    for (const Event& e : found) EXPECT_EQ(e.code, 77u);
}

TEST(Scheme1Detector, NothingOfAnEarlierRunIsAnalysedAgain) {
    Scheme1Settings s;
    const std::vector<float> marked = Encode(s, Noise(48000 * 3, 1, 10), 1, {"77"});
    for (int minimal : {0, 1}) {
        s.minimal = minimal;
        // s.minimal was still 0 when marked was encoded, so minimal mode re-encodes the same noise
        // with its own layout.
        ASSERT_FALSE(Detections(Detect(s, minimal ? Encode(s, Noise(48000 * 3, 1, 10), 1, {"77"}) : marked)).empty());
        // A file shorter than one block, of fresh unmarked noise: no code, and the
        // progress ends at 1.
        const std::vector<float> tiny = Noise(3000, 1, 11);
        const Session session = Detect(s, tiny);
        EXPECT_TRUE(session.reports.empty()) << minimal;
        // A too-short input still reports progress once, with the value 1.0.
        ASSERT_EQ(session.progress.size(), 1u);
        EXPECT_EQ(session.progress[0], 1.0);
    }
}

TEST(Scheme1Detector, ProgressRawReportsAndTheEndOfARun) {
    Scheme1Settings s;
    const std::vector<float> marked = Encode(s, Noise(48000 * 2 + 777, 1, 12), 1, {"77"});
    Session file = Detect(s, marked);
    ASSERT_FALSE(file.progress.empty());
    // In file mode progress never goes down, ends at exactly 1, and the run makes one stop
    // request.
    for (std::size_t i = 1; i < file.progress.size(); ++i) EXPECT_GE(file.progress[i], file.progress[i - 1]);
    EXPECT_EQ(file.progress.back(), 1.0);
    EXPECT_TRUE(file.processing.empty());  // raw detections are shown live only
    EXPECT_EQ(file.stopRequests, std::vector<int>{1});

    // A length of 0 with isFile 0 gives a live run, which reports raw detections and no progress.
    DecoderParameters live = MakeDecoder(s, 1, 0);
    live.isFile = 0;
    Session session;
    Detect(live, marked, session, 8);
    EXPECT_TRUE(session.progress.empty());
    ASSERT_FALSE(session.processing.empty());
    for (std::size_t i = 0; i < session.processing.size(); ++i) {
        EXPECT_EQ(session.processing[i].code, 77u);
        // Each raw detection carries code 77 and value 65.0, with strictly increasing times.
        EXPECT_EQ(session.processing[i].value, 65.0);
        if (i > 0) {
            EXPECT_GT(session.processing[i].timeMs, session.processing[i - 1].timeMs);
        }
    }

    // A stop before the first block: nothing is read and the service is not told again.
    Session stopped;
    // Unlike the encoder's stopped run, a detector stopped before the first block sends no report,
    // no progress and no stop request.
    stopped.stopAfterQueries = 0;
    Detect(MakeDecoder(s, 1, marked.size()), marked, stopped, 8);
    EXPECT_TRUE(stopped.reports.empty());
    EXPECT_TRUE(stopped.progress.empty());
    EXPECT_TRUE(stopped.stopRequests.empty());
}

}  // namespace
}  // namespace tonvane::testing
