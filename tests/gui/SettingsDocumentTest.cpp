// The program's start-up as an administrator deploying it meets it: a local HTTPS settings
// service serves good and bad documents, the program starts as main() starts it, and the
// window shows one verdict on the document. A document the settings reader refuses gives
// the built-in document's title, Processing list, key and payload menus; a mistake in
// "theming" costs only the value it names, and the document's settings stay. Standard
// error says what was wrong in one plain line, a box over the shown window says it in the
// same words when the user would otherwise work with other settings than the site's
// without knowing, and the window appears once the splash has played or the 10 s fetch
// limit has passed, whichever is later.
//
// One row per test process (ctest runs the rows side by side): the start-up runs once.

#include "GuiTestSupport.h"
#include "SettingsServer.h"
#include "gui/main/MainWindow.h"
#include "gui/startup/SplashWindow.h"
#include "gui/startup/Startup.h"
#include "service/settings/SettingsSource.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QListWidget>
#include <QMovie>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace tonvane::test {
namespace {

// The README's example document titled "Probe Title" with the key 4242, with the payload
// and the display profile's switches and mapping as a row gives them (as JSON text).
std::string Example(const std::string& payload, const std::string& displayProcessing = "false",
                    const std::string& useCodeMapping = "false",
                    const std::string& codeMapping = "[]") {
    return R"({
  "settings": {
    "defaults": {"key": 4242, "pvalue": 0.15, "payload": )" + payload + R"(, "minimal": false,
                 "timingCodeRangeStart": 100, "timingCodeRangeStop": 199,
                 "codeIdRange": [], "codeIdEERange": [200, 201, 202, 203, 204],
                 "codeIdQuickStartEERange": [200], "syncSecs": 15, "interval": 1000,
                 "encodingFrequency": 0, "encodingDuration": 0, "encodingStart": 0},
    "defaultsAdvanced": {"antiReverberationFilter": false, "transientFilter": false,
                         "transientFilterLimit": 0.5, "watermarkAlpha": 1.5, "decoderFactor": 0,
                         "decoderFrameSize": 4096, "decoderSampleRate": 48000,
                         "encoderFrameSize": 4096, "encoderSampleRate": 48000,
                         "encoderSaveOriginalSampleRate": false, "decayTimer": 0, "crc": 4,
                         "bandwidth": [600, 13000]}
  },
  "theming": {"appTitle": "Probe Title", "about": "...", "about1": "...", "about2": "...",
              "rights": "...", "EE": "EE", "eventEngineLabel": "Event Engine",
              "useCodeMapping": )" + useCodeMapping + R"(, "displayProcessing": )" +
           displayProcessing + R"(,
              "showDetailsInTitleBar": false, "codeSelectionDropDown": false,
              "codeMapping": )" + codeMapping + R"(}
})";
}

// text with its first "from" replaced by "to".
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// How the row's document reaches the program.
enum class Serve { Document, Stalled, Trickling, PlainHttp, OtherCa, CaFolder, NoAddress };

struct Row {
    const char* name;
    Serve serve;
    std::string body;
    int status;
    // What the window shows.
    QString title;
    bool processingShown;
    unsigned int payload;  // in both payload menus
    unsigned int key;
    // The words of each "tonvane:" line on standard error, in order.
    std::vector<std::vector<std::string>> lines;
    // The text of the box about the settings, "{url}" standing for the address; empty: no
    // box.
    std::string box;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The built-in document's window: its title carries the details line.
const QString kBuiltInTitle = QStringLiteral("Tonvane E-8 D-8 K-12345 P-0.05 TVT1 Engine ");
constexpr unsigned int kBuiltInKey = 12345;
constexpr unsigned int kServedKey = 4242;

const char kUsingBuiltIn[] = "the built-in settings are used";

std::vector<Row> Rows() {
    // reason: the whole reason, as the line and the box give it.
    const auto refused = [](const char* name, Serve serve, std::string body, int status,
                            const std::string& reason) {
        return Row{name, serve, std::move(body), status, kBuiltInTitle, true, 8, kBuiltInKey,
                   {{reason, kUsingBuiltIn}},
                   "The settings document {url} is refused: " + reason + "; " + kUsingBuiltIn +
                       "."};
    };
    // A mistake in "theming" that leaves the served title, key and payload in place.
    const auto themingMistake = [](const char* name, std::string body, bool processingShown,
                                   const std::string& mistake) {
        return Row{name, Serve::Document, std::move(body), 200, "Probe Title", processingShown,
                   12, kServedKey, {{"is used, but \"theming\" member " + mistake}}, ""};
    };
    std::string big = Example("12");
    big.insert(big.rfind('}'), ", \"padding\": \"" + std::string(2000000, 'x') + "\"");
    const std::string notJson = R"({"settings": {"defaults": )";
    const std::string unoffered =
        "is used, but its payload 7 is not a size the payload menus offer, so the window uses 8";
    const std::string weakTvt2 =
        "is used, but the encoder settings do not suit TVT2: the watermark strength 1.1 must be "
        "above 1.154, or the weakest bins of the band are scaled against their chips, so "
        "encoding with TVT2 is refused";
    return {
        {"Good", Serve::Document, Example("12"), 200, "Probe Title", false, 12, kServedKey, {}, ""},
        {"NoTheming", Serve::Document, R"({"settings": {"defaults": {"payload": 16},
           "defaultsAdvanced": {"decoderFrameSize": 4096, "decoderSampleRate": 48000,
           "encoderFrameSize": 4096, "encoderSampleRate": 48000}}})",
         200, "", false, 16, 0, {}, ""},
        {"NoDefaultsAdvanced", Serve::Document,
         R"({"settings": {"defaults": {}}, "theming": {"appTitle": "Probe Title"}})", 200,
         "Probe Title", false, 8, 0,
         {{"defaultsAdvanced is missing: sample rates and frame sizes are 0, jobs will be "
           "refused until they are set"}},
         ""},
        {"NoAddress", Serve::NoAddress, "", 200, kBuiltInTitle, true, 8, kBuiltInKey, {}, ""},
        refused("EmptyObject", Serve::Document, "{}", 200,
                "the document has no \"settings\" object"),
        refused("Array", Serve::Document, "[]", 200, "the document is not a JSON object"),
        refused("Null", Serve::Document, "null", 200, "the document is not a JSON object"),
        refused("NotJson", Serve::Document, notJson, 200,
                "the document is not JSON (error at byte " + std::to_string(notJson.size() + 1) +
                    ")"),
        refused("TwoMegabytes", Serve::Document, big, 200, "the body is larger than 1 MiB"),
        refused("StringPayload", Serve::Document, Example("\"8\""), 200,
                "member \"payload\" must be a number from 0 to 4294967295"),
        refused("HugeNumber", Serve::Document, Example("1e400"), 200,
                "the number 1e400 is too large"),
        refused("Status404", Serve::Document, Example("12"), 404, "status 404"),
        refused("Stalled", Serve::Stalled, "", 200, "no answer within 10 s"),
        refused("Trickling", Serve::Trickling, "", 200, "no complete answer within 10 s"),
        refused("PlainHttp", Serve::PlainHttp, Example("12"), 200,
                "only https:// addresses are used"),
        refused("OtherCa", Serve::OtherCa, Example("12"), 200, "certificate not trusted"),
        {"CaFolder", Serve::CaFolder, Example("12"), 200, kBuiltInTitle, true, 8, kBuiltInKey,
         {{"is not used (not a regular file)"}, {"certificate not trusted", kUsingBuiltIn}},
         "The settings document {url} is refused: certificate not trusted; the built-in "
         "settings are used."},
        themingMistake("StringForASwitch", Example("12", "true", "\"true\""), true,
                       "\"useCodeMapping\" must be true or false; it is taken as false"),
        themingMistake("NumberInTheCodeMapping", Example("12", "false", "false", R"(["A", 7, "C"])"),
                       false,
                       "\"codeMapping\" must be an array of strings; entry 2 is taken as empty"),
        {"UnofferedPayload", Serve::Document, Example("7"), 200, "Probe Title", false, 8,
         kServedKey, {{unoffered}},
         "The settings document {url} " + unoffered + "."},
        // A strength only one scheme cannot mark with costs only that scheme's encodes.
        {"OneSchemeCannotEncode", Serve::Document,
         Replaced(Example("12"), "\"watermarkAlpha\": 1.5", "\"watermarkAlpha\": 1.1"), 200,
         "Probe Title", false, 12, kServedKey, {{weakTvt2}},
         "The settings document {url} " + weakTvt2 + "."},
        refused("NoSchemeCanDecode", Serve::Document,
                Replaced(Example("12"), "\"pvalue\": 0.15", "\"pvalue\": 5"), 200,
                "the decoder settings suit neither scheme: P-Value = 5 (make sure the value is "
                "between 0 and 1)"),
    };
}

// What the start-up showed.
struct Seen {
    bool shown = false;
    qint64 splashEndMs = -1;  // the animation's end
    qint64 shownMs = -1;
    QString title;
    bool processingShown = false;
    unsigned int decoderPayload = 0;
    unsigned int encoderPayload = 0;
    unsigned int key = 0;
    bool boxOverTheWindow = false;  // the box came up over the shown window, the splash gone
    bool boxOverTheSplash = false;  // a box was up while the splash was
    std::vector<std::string> errorLines;  // the program's own lines on standard error
    std::string errorText;                // everything on standard error
};

// Runs the program's start-up as main() does; once its main window is shown, looks at it,
// answers the box about the settings when one is expected (box: its text; empty: no box
// may come) and closes the window, which ends the program's event loop.
Seen RunTheProgram(const QString& box) {
    constexpr int kGiveUpMs = 40000;
    Seen seen;
    QElapsedTimer clock;
    QPointer<QMovie> splashMovie;
    QPointer<SplashWindow> splash;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (splash && splash->isVisible() && QApplication::activeModalWidget())
            seen.boxOverTheSplash = true;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<SplashWindow*>(widget); found && !splashMovie) {
                splash = found;
                splashMovie = found->findChild<QMovie*>();
                QObject::connect(splashMovie, &QMovie::finished,
                                 [&] { seen.splashEndMs = clock.elapsed(); });
            }
            auto* main = qobject_cast<MainWindow*>(widget);
            if (!main || !main->isVisible()) continue;
            seen.shown = true;
            seen.shownMs = clock.elapsed();
            seen.title = main->windowTitle();
            seen.processingShown = main->mListWidgetRight->isVisible();
            seen.decoderPayload = main->GetDecoderPayloadSize();
            seen.encoderPayload = main->GetEncoderPayloadSize();
            seen.key = main->GetSignatureKey();
            watch.stop();
            ModalDriver driver;
            if (box.isEmpty()) {
                ProcessEventsFor(std::chrono::milliseconds(1000));  // a box would be up by now
            } else {
                driver.Expect(QStringLiteral("A problem with the settings"), box,
                              [&](QWidget* dialog) {
                                  seen.boxOverTheWindow = dialog->parentWidget() == main &&
                                                          main->isVisible() &&
                                                          !(splash && splash->isVisible());
                                  ModalDriver::Accept()(dialog);
                              });
            }
            driver.Finish();
            main->close();
            return;
        }
        if (clock.elapsed() > kGiveUpMs) {
            watch.stop();
            QApplication::quit();
        }
    });
    ::testing::internal::CaptureStderr();
    clock.start();
    watch.start();
    RunApplication(*qApp);
    seen.errorText = ::testing::internal::GetCapturedStderr();
    std::istringstream text(seen.errorText);
    for (std::string line; std::getline(text, line);)
        if (line.rfind("tonvane:", 0) == 0) seen.errorLines.push_back(line);
    return seen;
}

bool Has(const std::string& line, const std::string& words) {
    return line.find(words) != std::string::npos;
}

class SettingsDocumentTest : public ::testing::TestWithParam<Row> {};

TEST_P(SettingsDocumentTest, TheWindowShowsOneVerdictOnTheDocument) {
    const Row& row = GetParam();
    SettingsServer server;
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    server.Put("settings.json", row.body, row.status);
    std::string url = server.Url("settings.json");
    std::string ca = server.CaFile();
    switch (row.serve) {
        case Serve::Document: break;
        case Serve::Stalled: url = server.SilentUrl(); break;
        case Serve::Trickling: url = server.Url("trickle"); break;
        case Serve::PlainHttp: url = server.PlainUrl("settings.json"); break;
        case Serve::OtherCa: url = server.RogueUrl("settings.json"); break;
        case Serve::CaFolder: ca = QFileInfo(QString::fromStdString(ca)).path().toStdString(); break;
        case Serve::NoAddress: url.clear(); break;
    }
    setenv("TONVANE_SETTINGS_URL", url.c_str(), 1);
    setenv("TONVANE_SETTINGS_CA", ca.c_str(), 1);
    std::string box = row.box;
    if (const std::size_t at = box.find("{url}"); at != std::string::npos)
        box.replace(at, 5, url);

    const Seen seen = RunTheProgram(QString::fromStdString(box));
    ASSERT_TRUE(seen.shown) << "no main window; standard error:\n" << seen.errorText;
    EXPECT_EQ(seen.title.toStdString(), row.title.toStdString());
    EXPECT_EQ(seen.processingShown, row.processingShown);
    EXPECT_EQ(seen.decoderPayload, row.payload);
    EXPECT_EQ(seen.encoderPayload, row.payload);
    EXPECT_EQ(seen.key, row.key);
    if (!box.empty()) {
        EXPECT_TRUE(seen.boxOverTheWindow);
    }
    EXPECT_FALSE(seen.boxOverTheSplash);

    // One fetch, under one limit, runs while the splash plays: the window follows the later
    // of the two at once. The slack is for configuring the window on a loaded machine.
    constexpr qint64 kHandOverSlackMs = 3500;
    EXPECT_GE(seen.splashEndMs, 0);
    EXPECT_LE(seen.shownMs,
              std::max<qint64>(seen.splashEndMs, kSettingsFetchTimeoutMs) + kHandOverSlackMs)
        << "the splash ended after " << seen.splashEndMs << " ms";

    EXPECT_EQ(seen.errorLines.size(), row.lines.size()) << seen.errorText;
    for (std::size_t i = 0; i < std::min(row.lines.size(), seen.errorLines.size()); ++i) {
        const std::string& line = seen.errorLines[i];
        for (const std::string& words : row.lines[i])
            EXPECT_TRUE(Has(line, words)) << "no \"" << words << "\" in " << line;
        // The line names what it is about: the CA file, or the document's address.
        EXPECT_TRUE(Has(line, Has(line, "CA file") ? ca : url)) << line;
        EXPECT_FALSE(Has(line, "json.exception")) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, SettingsDocumentTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tonvane::test
