// Both readers of the settings document, against a local HTTPS service and with no
// address at all: the document when it comes, the built-in document on every failure.

#include "SettingsServer.h"

#include "gui/UserInterface.h"
#include "service/settings/FetchCloudSettings.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tonvane {

void PrintTo(const UserInterface& p, std::ostream* os) {
    *os << "{title \"" << p.appTitle << "\", EE \"" << p.EE << "\", flags "
        << p.useCodeMapping << p.displayProcessing << p.showDetailsInTitleBar
        << p.codeSelectionDropDown << ", mapping " << p.codeMapping.size() << "}";
}

namespace {

// The readers need a QCoreApplication on the main thread, which runs no event loop,
// just as at start-up.
class QtApplication : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        mApp = new QCoreApplication(mArgc, mArgv);
    }
    void TearDown() override { delete mApp; }

private:
    int mArgc = 1;
    char mName[16] = "settings_fetch";
    char* mArgv[2] = {mName, nullptr};
    QCoreApplication* mApp = nullptr;
};
const auto* const kQtApplication = ::testing::AddGlobalTestEnvironment(new QtApplication);

const char kServiceDocument[] = R"({
  "settings": {
    "defaults": {"key": 4242, "pvalue": 0.05, "payload": 12, "minimal": true,
                 "timingCodeRangeStart": 300, "timingCodeRangeStop": 310,
                 "codeIdRange": [7, 9, 11], "codeIdEERange": [500], "codeIdQuickStartEERange": [501],
                 "syncSecs": 20, "interval": 500},
    "defaultsAdvanced": {"watermarkAlpha": 2.5, "decoderFrameSize": 4096,
                         "decoderSampleRate": 44100, "encoderFrameSize": 1024,
                         "encoderSampleRate": 44100, "bandwidth": [700, 9000], "crc": 6}
  },
  "theming": {"appTitle": "Service Title", "EE": "EV", "about": "About text",
              "eventEngineLabel": "Events", "rights": 5,
              "useCodeMapping": "true", "displayProcessing": true, "showDetailsInTitleBar": 1,
              "codeMapping": ["A", 7, "C"]}
})";

CloudSettings ServiceSettings() {
    CloudSettings s;
    s.key = 4242;
    s.pvalue = 0.05;
    s.payload = 12;
    s.minimal = true;
    s.timingCodeRangeStart = 300;
    s.timingCodeRangeStop = 310;
    s.codeIdRange = {7, 9, 11};
    s.codeIdEERange = {500};
    s.codeIdQuickStartEERange = {501};
    s.syncSecs = 20;
    s.interval = 500;
    s.watermarkAlpha = 2.5;
    s.decoderFrameSize = 4096;
    s.decoderSampleRate = 44100;
    s.encoderFrameSize = 1024;
    s.encoderSampleRate = 44100;
    s.bandwidth = {700, 9000};
    s.crc = 6;
    return s;
}

// Only JSON true sets a flag, a mistyped key keeps its default, and a non-string mapping
// entry keeps its place as an empty text.
UserInterface ServiceProfile() {
    UserInterface p;
    p.appTitle = "Service Title";
    p.EE = "EV";
    p.about = "About text";
    p.eventEngineLabel = "Events";
    p.displayProcessing = true;
    p.codeMapping = {"A", "", "C"};
    return p;
}

// The profile is fetched on a plain thread, as the start-up thread does.
UserInterface ProfileOnThread(const SettingsSource& source) {
    UserInterface profile;
    std::thread t([&] { profile = FetchUserInterface(CloudSettings{}, source); });
    t.join();
    return profile;
}

// The lines written to standard error while f runs.
template <typename F>
std::vector<std::string> ErrorLines(F f) {
    ::testing::internal::CaptureStderr();
    f();
    std::istringstream text(::testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

class SettingsFetch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sServer = new test::SettingsServer;
        sStarted = sServer->Start(sError);
        sServer->Put("settings.json", kServiceDocument);
        sServer->Put("missing.json", kServiceDocument, 404);
        sServer->Put("broken.json", "{\"settings\": {\"defaults\": ");
        sServer->Put("wrong-type.json",
                     R"({"settings": {"defaults": {"minimal": 1}}, "theming": {"appTitle": "T"}})");
        std::string big = kServiceDocument;
        big.insert(big.rfind('}'), ", \"padding\": \"" + std::string(1100000, 'x') + "\"");
        sServer->Put("big.json", big);
    }
    static void TearDownTestSuite() {
        delete sServer;
        sServer = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(sStarted) << sError; }

    static SettingsSource Trusted(const std::string& url) { return {url, sServer->CaFile()}; }

    static test::SettingsServer* sServer;
    static bool sStarted;
    static std::string sError;
};
test::SettingsServer* SettingsFetch::sServer = nullptr;
bool SettingsFetch::sStarted = false;
std::string SettingsFetch::sError;

TEST_F(SettingsFetch, BothRecordsComeFromTheService) {
    const SettingsSource source = Trusted(sServer->Url("settings.json"));
    EXPECT_EQ(FetchCloudSettings(source), ServiceSettings());
    EXPECT_EQ(ProfileOnThread(source), ServiceProfile());
}

TEST_F(SettingsFetch, EveryFailureGivesTheBuiltInDocument) {
    const CloudSettings builtInSettings = BuiltInCloudSettings();
    const UserInterface builtInProfile = BuiltInUserInterface();
    ASSERT_NE(builtInSettings, ServiceSettings());
    const std::string refused =
        "https://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/settings.json";
    const struct {
        const char* name;
        SettingsSource source;
    } cases[] = {
        {"404 with a valid body", Trusted(sServer->Url("missing.json"))},
        {"refused port", Trusted(refused)},
        {"certificate of an untrusted CA", Trusted(sServer->RogueUrl("settings.json"))},
        {"test CA not trusted", {sServer->Url("settings.json"), ""}},
        {"host name not in the certificate", Trusted(sServer->OtherNameUrl("settings.json"))},
        {"plain http", Trusted(sServer->PlainUrl("settings.json"))},
        {"body not JSON", Trusted(sServer->Url("broken.json"))},
        {"body above 1 MiB", Trusted(sServer->Url("big.json"))},
        {"unreadable CA file", {sServer->Url("settings.json"), sServer->CaFile() + ".none"}},
        {"not an address", Trusted("settings.json")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FetchCloudSettings(c.source), builtInSettings);
        EXPECT_EQ(ProfileOnThread(c.source), builtInProfile);
    }
}

TEST_F(SettingsFetch, ReadersFailApartOnAMistypedMember) {
    // A number where the settings need a boolean fails the settings record only; the
    // display profile reads its own object.
    const SettingsSource source = Trusted(sServer->Url("wrong-type.json"));
    EXPECT_EQ(FetchCloudSettings(source), BuiltInCloudSettings());
    UserInterface expected;
    expected.appTitle = "T";
    EXPECT_EQ(ProfileOnThread(source), expected);
}

TEST_F(SettingsFetch, DocumentsOfAnotherShapeGiveTheBuiltInDocumentAndOneLine) {
    const CloudSettings builtIn = BuiltInCloudSettings();
    const UserInterface builtInProfile = BuiltInUserInterface();
    CloudSettings emptyDefaults;
    emptyDefaults.pvalue = 0.1;
    emptyDefaults.payload = 8;
    emptyDefaults.syncSecs = 15;
    emptyDefaults.interval = 1000;
    UserInterface titled;
    titled.appTitle = "T";
    // The display profile reads "theming" alone: a JSON object without it is an empty
    // profile, anything else the built-in one.
    const struct {
        const char* name;
        std::string body;
        CloudSettings settings;
        UserInterface profile;
    } cases[] = {
        {"100,000 nested arrays", std::string(100000, '[') + std::string(100000, ']'), builtIn,
         builtInProfile},
        {"null", "null", builtIn, builtInProfile},
        {"an empty array", "[]", builtIn, builtInProfile},
        {"an empty object", "{}", builtIn, {}},
        {"settings a number", R"({"settings": 5})", builtIn, {}},
        {"settings without defaults",
         R"({"settings": {"defaultsAdvanced": {"crc": 4}}, "theming": {"appTitle": "T"}})",
         builtIn, titled},
        {"defaults an array", R"({"settings": {"defaults": []}})", builtIn, {}},
        {"defaultsAdvanced a number", R"({"settings": {"defaults": {}, "defaultsAdvanced": 5}})",
         builtIn, {}},
        {"empty defaults keep their documented values",
         R"({"settings": {"defaults": {}}, "theming": {"appTitle": "T"}})", emptyDefaults, titled},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "shape" + std::to_string(n++) + ".json";
        sServer->Put(name, c.body);
        const SettingsSource source = Trusted(sServer->Url(name));
        CloudSettings settings;
        const auto lines = ErrorLines([&] { settings = FetchCloudSettings(source); });
        EXPECT_EQ(settings, c.settings);
        EXPECT_EQ(lines.size(), c.settings == builtIn ? 1u : 0u) << ::testing::PrintToString(lines);
        EXPECT_EQ(ProfileOnThread(source), c.profile);
    }
}

TEST_F(SettingsFetch, ACaFileThatIsNoSmallRegularFileIsPassedOverWithOneLine) {
    // Passed over, only the system's CAs are trusted, and they do not know the test CA.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string pipe = dir.filePath(QStringLiteral("pipe.pem")).toStdString();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // The test CA itself, padded past 1 MiB with text that PEM readers skip.
    const std::string big = dir.filePath(QStringLiteral("big.pem")).toStdString();
    {
        std::ifstream ca(sServer->CaFile());
        std::ofstream out(big);
        out << ca.rdbuf() << '\n';
        for (int i = 0; i < 20000; ++i) out << std::string(63, '#') << '\n';
    }
    const CloudSettings builtIn = BuiltInCloudSettings();
    for (const std::string& ca : {pipe, big}) {
        SCOPED_TRACE(ca);
        const SettingsSource source{sServer->Url("settings.json"), ca};
        CloudSettings settings;
        const auto lines = ErrorLines([&] { settings = FetchCloudSettings(source); });
        EXPECT_EQ(settings, builtIn);
        int passedOver = 0;
        for (const std::string& line : lines)
            passedOver += line.rfind("tonvane: the CA file " + ca + " is not used (", 0) == 0;
        EXPECT_EQ(passedOver, 1) << ::testing::PrintToString(lines);
        EXPECT_EQ(ProfileOnThread(source), BuiltInUserInterface());
    }
}

TEST_F(SettingsFetch, StalledServersEndInTheBuiltInDocument) {
    // A server that accepts and says nothing, and one that trickles a byte every two
    // seconds: each reader gives up on both by its time limits. Run side by side so the
    // test costs one time-out.
    const SettingsSource silent = Trusted(sServer->SilentUrl());
    const SettingsSource trickle = Trusted(sServer->Url("trickle"));
    CloudSettings settings[2];
    UserInterface profiles[2];
    std::thread threads[] = {
        std::thread([&] { settings[0] = FetchCloudSettings(silent); }),
        std::thread([&] { settings[1] = FetchCloudSettings(trickle); }),
        std::thread([&] { profiles[0] = FetchUserInterface(CloudSettings{}, silent); }),
        std::thread([&] { profiles[1] = FetchUserInterface(CloudSettings{}, trickle); }),
    };
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "silent" : "trickle");
        EXPECT_EQ(settings[i], BuiltInCloudSettings());
        EXPECT_EQ(profiles[i], BuiltInUserInterface());
    }
}

TEST_F(SettingsFetch, AddressAndTrustComeFromTheEnvironment) {
    ASSERT_EQ(setenv("TONVANE_SETTINGS_URL", sServer->Url("settings.json").c_str(), 1), 0);
    ASSERT_EQ(setenv("TONVANE_SETTINGS_CA", sServer->CaFile().c_str(), 1), 0);
    const CloudSettings settings = FetchCloudSettings();
    EXPECT_EQ(settings, ServiceSettings());
    UserInterface profile;
    std::thread([&] { profile = FetchUserInterface(settings); }).join();
    EXPECT_EQ(profile, ServiceProfile());

    for (const bool set : {true, false}) {
        SCOPED_TRACE(set ? "empty address" : "no address");
        if (set)
            setenv("TONVANE_SETTINGS_URL", "", 1);
        else
            unsetenv("TONVANE_SETTINGS_URL");
        EXPECT_EQ(FetchCloudSettings(), BuiltInCloudSettings());
        std::thread([&] { profile = FetchUserInterface(settings); }).join();
        EXPECT_EQ(profile, BuiltInUserInterface());
    }
    unsetenv("TONVANE_SETTINGS_CA");
}

TEST(BuiltInSettingsDocument, WorksForBothSchemesAt48kHz) {
    CloudSettings s;
    s.key = 12345;
    s.pvalue = 0.05;
    s.payload = 8;
    s.timingCodeRangeStart = 100;
    s.timingCodeRangeStop = 199;
    s.codeIdEERange = {200, 201, 202, 203, 204};
    s.codeIdQuickStartEERange = {200};
    s.syncSecs = 15;
    s.interval = 1000;
    s.transientFilterLimit = 0.5;
    s.watermarkAlpha = 1.75;
    s.decoderFrameSize = 4096;
    s.decoderSampleRate = 48000;
    s.encoderFrameSize = 4096;
    s.encoderSampleRate = 48000;
    s.bandwidth = {600, 13000};
    s.crc = 4;
    EXPECT_EQ(BuiltInCloudSettings(), s);
    EXPECT_EQ(FetchCloudSettings(SettingsSource{}), s);

    const UserInterface p = BuiltInUserInterface();
    EXPECT_EQ(p.appTitle, "Tonvane");
    EXPECT_FALSE(p.about.empty());
    EXPECT_FALSE(p.about1.empty());
    EXPECT_FALSE(p.about2.empty());
    EXPECT_FALSE(p.rights.empty());
    EXPECT_FALSE(p.EE.empty());
    EXPECT_EQ(p.eventEngineLabel, "Event Engine");
    EXPECT_TRUE(p.displayProcessing);
    EXPECT_TRUE(p.showDetailsInTitleBar);
    // The mapping switches stay off: with them on, codes outside codeIdRange would show
    // no report lines at all.
    EXPECT_FALSE(p.useCodeMapping);
    EXPECT_FALSE(p.codeSelectionDropDown);
    EXPECT_EQ(ProfileOnThread(SettingsSource{}), p);
}

TEST(DisplayProfileRead, ThemingObjectRules) {
    UserInterface mixed;
    mixed.EE = "E";
    mixed.rights = "R";
    mixed.codeSelectionDropDown = true;
    const struct {
        const char* name;
        const char* document;
        bool ok;
        UserInterface expected;
    } cases[] = {
        {"no theming", R"({"settings": {}})", true, {}},
        {"theming not an object", R"({"theming": ["appTitle"]})", true, {}},
        {"mistyped keys keep their defaults",
         R"({"theming": {"EE": "E", "appTitle": 3, "about": null, "rights": "R",
             "useCodeMapping": 1, "displayProcessing": "yes", "codeSelectionDropDown": true,
             "codeMapping": "A"}})",
         true, mixed},
        {"top level an array", R"([{"theming": {"appTitle": "x"}}])", false, {}},
        {"not JSON", R"({"theming": )", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserInterface read;
        read.appTitle = "before";
        QString error;
        EXPECT_EQ(ParseUserInterface(c.document, read, &error), c.ok) << error.toStdString();
        if (c.ok) {
            EXPECT_EQ(read, c.expected);
        }
    }
}

}  // namespace
}  // namespace tonvane
