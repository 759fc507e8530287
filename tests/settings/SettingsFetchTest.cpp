// The start-up's reading of the settings document, against a local HTTPS service and with
// no address at all: one fetch gives both records. A document the settings reader refuses
// gives both records of the built-in document and one plain line on standard error saying
// why; a mistake in "theming" costs only the value it names, with one line naming it.

#include "SettingsServer.h"

#include "gui/startup/Startup.h"
#include "service/settings/FetchCloudSettings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tonvane {

// gtest finds this overload by argument-dependent lookup because it sits in namespace tonvane, so
// a failed EXPECT_EQ on two profiles prints it. The four switches are streamed as bool and so run
// together as digits, for example 1100. The code mapping shows only as its size, so two profiles
// that differ only in mapping entries print alike.
void PrintTo(const UserInterface& p, std::ostream* os) {
    *os << "{title \"" << p.appTitle << "\", EE \"" << p.EE << "\", flags "
        << p.useCodeMapping << p.displayProcessing << p.showDetailsInTitleBar
        << p.codeSelectionDropDown << ", mapping " << p.codeMapping.size() << "}";
}

namespace {

// The suite's server serves this body as settings.json, and every value in it is repeated in
// ServiceSettings and ServiceProfile. "theming" must stay the last member and occur once:
// withTheming cuts the text at it, and the padding in the refusal test goes in before the final
// closing brace.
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
              "eventEngineLabel": "Events", "rights": "Holder", "useCodeMapping": true,
              "displayProcessing": true, "codeMapping": ["A", "B", "C"]}
})";

// These are the settings expected from kServiceDocument. Members the document does not name, such
// as transientFilterLimit and encoderSaveOriginalSampleRate, stay as a default-constructed
// CloudSettings has them.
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

// This is the profile expected from the "theming" object of kServiceDocument. about1, about2,
// showDetailsInTitleBar and codeSelectionDropDown are absent there, so they keep the default a
// plain UserInterface has.
UserInterface ServiceProfile() {
    UserInterface p;
    p.appTitle = "Service Title";
    p.EE = "EV";
    p.about = "About text";
    p.eventEngineLabel = "Events";
    p.rights = "Holder";
    p.useCodeMapping = true;
    p.displayProcessing = true;
    p.codeMapping = {"A", "B", "C"};
    return p;
}

// The lines written to standard error while f runs.
template <typename F>
std::vector<std::string> ErrorLines(F f) {
    ::testing::internal::CaptureStderr();
    // CaptureStderr starts before f runs, and GetCapturedStderr both ends the capture and returns
    // its text. Each call therefore sees only what f wrote.
    f();
    std::istringstream text(::testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    // getline drops the newline, so each message becomes one line without it. No output gives an
    // empty vector, which the cases compare with {}.
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

// The expected reasons are fragments of a line, so only containment is checked.
bool Has(const std::string& line, const std::string& words) {
    return line.find(words) != std::string::npos;
}

// Every refused path must give exactly the built-in pair, both settings and profile.
void ExpectBuiltIn(const StartupRecords& records) {
    EXPECT_EQ(records.settings, BuiltInCloudSettings());
    EXPECT_EQ(records.profile, BuiltInUserInterface());
}

// One server serves all tests of the suite; documents are added to it by name and stay until the
// suite ends.
class SettingsFetch : public ::testing::Test {
protected:
    // A failed Start is only recorded here, in sStarted and sError. SetUp then fails each test
    // with the server's message. Put runs either way.
    static void SetUpTestSuite() {
        sServer = new test::SettingsServer;
        sStarted = sServer->Start(sError);
        sServer->Put("settings.json", kServiceDocument);
    }
    static void TearDownTestSuite() {
        delete sServer;
        sServer = nullptr;
    }
    // Asserting in SetUp keeps each test body from running against a server that did not start.
    void SetUp() override { ASSERT_TRUE(sStarted) << sError; }

    // This pairs an address with the test CA file, so TLS checks against the test server can pass.
    static SettingsSource Trusted(const std::string& url) { return {url, sServer->CaFile()}; }
    // Serves body under a name of its own and gives its trusted source.
    static SettingsSource Served(const std::string& body, int status = 200) {
        // The counter persists across calls and tests, giving doc0.json, doc1.json and so on.
        // Bodies built in one cases array therefore never overwrite each other.
        static int n = 0;
        const std::string name = "doc" + std::to_string(n++) + ".json";
        sServer->Put(name, body, status);
        return Trusted(sServer->Url(name));
    }

    static test::SettingsServer* sServer;
    static bool sStarted;
    static std::string sError;
};
test::SettingsServer* SettingsFetch::sServer = nullptr;
bool SettingsFetch::sStarted = false;
std::string SettingsFetch::sError;

TEST_F(SettingsFetch, ATakenDocumentGivesBothRecords) {
    // This is what an empty "defaults" object gives. Four members differ from a
    // default-constructed CloudSettings, and every other one, the advanced values included, stays
    // at it.
    CloudSettings emptyDefaults;
    emptyDefaults.pvalue = 0.1;
    emptyDefaults.payload = 8;
    emptyDefaults.syncSecs = 15;
    emptyDefaults.interval = 1000;
    UserInterface titled;
    titled.appTitle = "T";
    // The service's settings beside a "theming" object with mistakes.
    const auto withTheming = [](const std::string& theming) {
        // Everything before the single "theming" key is kept, including the comma after
        // "settings". The replacement then closes the document: ["Service Title"] gives ...,
        // "theming": ["Service Title"] followed by a newline and }.
        std::string document = kServiceDocument;
        const std::size_t at = document.find("\"theming\"");
        return document.substr(0, at) + "\"theming\": " + theming + "\n}";
    };
    // This is the expected result of the wrong-type case. appTitle and displayProcessing are
    // taken. EE, rights and useCodeMapping fall back to defaults. Entry 2 of the mapping, the 7,
    // becomes empty, since entries count from 1. about and eventEngineLabel are absent from that
    // object.
    UserInterface mistaken;
    mistaken.appTitle = "Service Title";
    mistaken.displayProcessing = true;
    mistaken.codeMapping = {"A", "", "C"};
    const struct {
        const char* name;
        SettingsSource source;
        CloudSettings settings;
        UserInterface profile;
        std::vector<std::string> notices;  // the words after "is used, but ", a line each
    } cases[] = {
        {"every member", Trusted(sServer->Url("settings.json")), ServiceSettings(),
         ServiceProfile(), {}},
        // Documented meanings: no "theming" is the empty profile, no "defaultsAdvanced"
        // leaves its values at 0, which the line says.
        {"no theming",
         Served(R"({"settings": {"defaults": {"key": 4242, "pvalue": 0.05, "payload": 12,
             "minimal": true, "timingCodeRangeStart": 300, "timingCodeRangeStop": 310,
             "codeIdRange": [7, 9, 11], "codeIdEERange": [500], "codeIdQuickStartEERange": [501],
             "syncSecs": 20, "interval": 500},
           "defaultsAdvanced": {"watermarkAlpha": 2.5, "decoderFrameSize": 4096,
             "decoderSampleRate": 44100, "encoderFrameSize": 1024, "encoderSampleRate": 44100,
             "bandwidth": [700, 9000], "crc": 6}}})"),
         ServiceSettings(), UserInterface{}, {}},
        {"no defaultsAdvanced",
         Served(R"({"settings": {"defaults": {}}, "theming": {"appTitle": "T"}})"), emptyDefaults,
         titled,
         {"defaultsAdvanced is missing: sample rates and frame sizes are 0, jobs will be refused "
          "until they are set"}},
        // Each mistaken value keeps its default; everything else is the document's.
        {"theming members of the wrong type",
         Served(withTheming(R"({"appTitle": "Service Title", "rights": 5, "EE": null,
             "useCodeMapping": "true", "displayProcessing": true, "codeMapping": ["A", 7, "C"]})")),
         ServiceSettings(), mistaken,
         {R"("theming" member "EE" must be a string; it is taken as empty)",
          R"("theming" member "rights" must be a string; it is taken as empty)",
          R"("theming" member "useCodeMapping" must be true or false; it is taken as false)",
          R"("theming" member "codeMapping" must be an array of strings; entry 2 is taken as empty)"}},
        {"theming not an object", Served(withTheming(R"(["Service Title"])")), ServiceSettings(),
         UserInterface{},
         {R"(member "theming" must be an object; no title, About text, switch or code mapping )"
          R"(is taken from it)"}},
    };
    // Each case is read fresh against the shared server, and SCOPED_TRACE names the failing case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartupRecords records;
        const auto lines = ErrorLines([&] { records = ReadStartupRecords(c.source); });
        EXPECT_EQ(records.settings, c.settings);
        EXPECT_EQ(records.profile, c.profile);
        // A taken document keeps its address in the verdict and has an empty refusal.
        EXPECT_EQ(records.verdict.url, c.source.url);
        EXPECT_EQ(records.verdict.refusal, "");
        std::vector<std::string> expected;
        // Lines must match in count and order. In the wrong-type case the notices run EE, rights,
        // useCodeMapping, codeMapping, while the document lists rights before EE. The comparison
        // thus pins the reader's own reporting order.
        for (const std::string& notice : c.notices)
            expected.push_back("tonvane: the settings document " + c.source.url + " is used, but " +
                               notice);
        EXPECT_EQ(lines, expected);
    }
}

TEST_F(SettingsFetch, ARefusedDocumentGivesBothBuiltInRecordsAndOnePlainLine) {
    // test::ClosedPort supplies the port, and this case expects "cannot connect to the server".
    const std::string refused =
        "https://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/settings.json";
    // 1,100,000 x characters go in before the last brace, so the body stays valid JSON. Its size
    // alone passes 1 MiB, which is 1,048,576 bytes.
    std::string big = kServiceDocument;
    big.insert(big.rfind('}'), ", \"padding\": \"" + std::string(1100000, 'x') + "\"");
    const struct {
        const char* name;
        SettingsSource source;
        const char* reason;
    } cases[] = {
        // The transport.
        {"404 with a valid body", Served(kServiceDocument, 404), "status 404"},
        {"refused port", Trusted(refused), "cannot connect to the server"},
        {"certificate of an untrusted CA", Trusted(sServer->RogueUrl("settings.json")),
         "certificate not trusted"},
        {"test CA not trusted", {sServer->Url("settings.json"), ""}, "certificate not trusted"},
        {"host name not in the certificate", Trusted(sServer->OtherNameUrl("settings.json")),
         "certificate not valid for this host name"},
        {"plain http", Trusted(sServer->PlainUrl("settings.json")),
         "only https:// addresses are used"},
        {"not an address", Trusted("settings.json"), "only https:// addresses are used"},
        {"body above 1 MiB", Served(big), "larger than 1 MiB"},
        // The shape, as either reader sees it.
        {"body not JSON", Served("{\"settings\": {\"defaults\": "), "not JSON (error at byte"},
        {"100,000 nested arrays", Served(std::string(100000, '[') + std::string(100000, ']')),
         "the document is not a JSON object"},
        {"null", Served("null"), "the document is not a JSON object"},
        {"an empty array", Served("[]"), "the document is not a JSON object"},
        {"an empty object", Served("{}"), "the document has no \"settings\" object"},
        {"settings a number", Served(R"({"settings": 5})"), "member \"settings\" must be an object"},
        {"settings without defaults",
         Served(R"({"settings": {"defaultsAdvanced": {"crc": 4}}, "theming": {"appTitle": "T"}})"),
         "\"settings\" has no \"defaults\" object"},
        {"defaultsAdvanced a number", Served(R"({"settings": {"defaults": {}, "defaultsAdvanced": 5}})"),
         "member \"defaultsAdvanced\" must be an object"},
        {"a settings member of the wrong type",
         Served(R"({"settings": {"defaults": {"minimal": 1}}, "theming": {"appTitle": "T"}})"),
         "member \"minimal\" must be true or false"},
        {"a number beyond a double", Served(R"({"settings": {"defaults": {"key": 1e400}}})"),
         "the number 1e400 is too large"},
    };
    // Every refused case, transport or shape, must produce the same outcome: built-in records and
    // one line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartupRecords records;
        const auto lines = ErrorLines([&] { records = ReadStartupRecords(c.source); });
        ExpectBuiltIn(records);
        EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        // This skips indexing lines[0] when the count is wrong; the check above already reports
        // the lines.
        if (lines.size() != 1) continue;
        // rfind with position 0 only tests whether the line starts with the prefix.
        EXPECT_EQ(lines[0].rfind("tonvane: the settings document " + c.source.url + " is refused: ", 0),
                  0u)
            << lines[0];
        EXPECT_TRUE(Has(lines[0], c.reason)) << lines[0];
        // The reason fragment may sit anywhere, but this tail must always appear.
        EXPECT_TRUE(Has(lines[0], "; the built-in settings are used")) << lines[0];
        // The window says it in the same words.
        EXPECT_EQ("tonvane: " + records.verdict.refusal, lines[0]);
    }
}

TEST_F(SettingsFetch, ACaFileThatIsNoSmallRegularFileIsPassedOverWithOneLine) {
    // Passed over, only the system's CAs are trusted, and they do not know the test CA.
    QTemporaryDir dir;
    // The pipe and the oversized file live in a temporary directory that is removed when dir goes
    // out of scope.
    ASSERT_TRUE(dir.isValid());
    const std::string pipe = dir.filePath(QStringLiteral("pipe.pem")).toStdString();
    // A named pipe is not a regular file, so it must be passed over by its type.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // The test CA itself, padded past 1 MiB with text that PEM readers skip.
    const std::string big = dir.filePath(QStringLiteral("big.pem")).toStdString();
    {
        // The CA text is copied unchanged, then 20,000 lines of 63 '#' characters plus a newline
        // are added. That is 1,280,000 bytes, past 1 MiB.
        std::ifstream ca(sServer->CaFile());
        std::ofstream out(big);
        out << ca.rdbuf() << '\n';
        for (int i = 0; i < 20000; ++i) out << std::string(63, '#') << '\n';
    }
    // Three files are tried: the pipe, the oversized copy, and a path that does not exist because
    // ".none" is appended.
    for (const std::string& ca : {pipe, big, sServer->CaFile() + ".none"}) {
        SCOPED_TRACE(ca);
        const SettingsSource source{sServer->Url("settings.json"), ca};
        StartupRecords records;
        const auto lines = ErrorLines([&] { records = ReadStartupRecords(source); });
        ExpectBuiltIn(records);
        // The first line rejects the CA file. The second is the document's refusal, since without
        // the test CA the server's certificate is not trusted. ASSERT guards the indexing below.
        ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0].rfind("tonvane: the CA file " + ca + " is not used (", 0), 0u)
            << lines[0];
        EXPECT_TRUE(Has(lines[1], "certificate not trusted")) << lines[1];
    }
}

TEST_F(SettingsFetch, AddressAndTrustComeFromTheEnvironment) {
    // The third argument 1 overwrites any earlier value. The variables live in the process
    // environment, so both are cleared by the end of the test.
    ASSERT_EQ(setenv("TONVANE_SETTINGS_URL", sServer->Url("settings.json").c_str(), 1), 0);
    ASSERT_EQ(setenv("TONVANE_SETTINGS_CA", sServer->CaFile().c_str(), 1), 0);
    const StartupRecords records = ReadStartupRecords(SettingsSourceFromEnvironment());
    EXPECT_EQ(records.settings, ServiceSettings());
    EXPECT_EQ(records.profile, ServiceProfile());

    // An empty address and an unset one must both give the built-in pair and write nothing.
    for (const bool set : {true, false}) {
        SCOPED_TRACE(set ? "empty address" : "no address");
        if (set)
            setenv("TONVANE_SETTINGS_URL", "", 1);
        else
            unsetenv("TONVANE_SETTINGS_URL");
        StartupRecords builtIn;
        const auto lines =
            ErrorLines([&] { builtIn = ReadStartupRecords(SettingsSourceFromEnvironment()); });
        ExpectBuiltIn(builtIn);
        EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    }
    // TONVANE_SETTINGS_URL is already unset by the loop's last pass, the one with set false.
    unsetenv("TONVANE_SETTINGS_CA");
}

TEST(BuiltInSettingsDocument, WorksForBothSchemesAt48kHz) {
    // Members not set here, such as minimal and codeIdRange, must equal a default-constructed
    // CloudSettings.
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
    s.watermarkAlpha = 1.5;
    s.decoderFrameSize = 4096;
    s.decoderSampleRate = 48000;
    s.encoderFrameSize = 4096;
    s.encoderSampleRate = 48000;
    s.encoderSaveOriginalSampleRate = true;  // a 44.1 kHz input gives a 44.1 kHz output
    s.bandwidth = {600, 13000};
    s.crc = 4;
    EXPECT_EQ(BuiltInCloudSettings(), s);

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

    // A source with no address and no CA file gives the built-in pair without any fetch.
    const StartupRecords records = ReadStartupRecords(SettingsSource{});
    EXPECT_EQ(records.settings, s);
    EXPECT_EQ(records.profile, p);
}

TEST(DisplayProfileRead, ThemingObjectRules) {
    // The document sets displayProcessing and codeSelectionDropDown to false, yet these stay unset
    // here. Equality therefore holds only while a default UserInterface has both false. The
    // unknown "colour" key must leave no trace.
    UserInterface every;
    every.EE = "E";
    every.appTitle = "T";
    every.about = "A";
    every.about1 = "A1";
    every.about2 = "A2";
    every.rights = "R";
    every.eventEngineLabel = "L";
    every.useCodeMapping = true;
    every.showDetailsInTitleBar = true;
    every.codeMapping = {"X", ""};
    UserInterface titled;
    titled.appTitle = "T";
    // From ["A", 7, "C", null], entries 2 and 4 become empty while the list keeps its length of 4.
    UserInterface mapped;
    mapped.appTitle = "T";
    mapped.codeMapping = {"A", "", "C", ""};
    // This is the prefix shared by both codeMapping notices; each case appends its own ending.
    const std::string mapping = R"("theming" member "codeMapping" must be an array of strings; )";
    const struct {
        const char* name;
        const char* document;
        const char* refusal;  // null: taken
        UserInterface expected;
        std::vector<std::string> mistakes;
    } cases[] = {
        {"no theming", R"({"settings": {}})", nullptr, {}, {}},
        {"every key, unknown keys ignored",
         R"({"theming": {"EE": "E", "appTitle": "T", "about": "A", "about1": "A1",
             "about2": "A2", "rights": "R", "eventEngineLabel": "L", "useCodeMapping": true,
             "displayProcessing": false, "showDetailsInTitleBar": true,
             "codeSelectionDropDown": false, "codeMapping": ["X", ""], "colour": 5}})",
         nullptr, every, {}},
        // A mistake costs only its own value.
        {"theming not an object", R"({"theming": ["appTitle"]})", nullptr, {},
         {R"(member "theming" must be an object; no title, About text, switch or code mapping )"
          R"(is taken from it)"}},
        {"a number for a text", R"({"theming": {"appTitle": 3, "rights": "R"}})", nullptr,
         [] {
             // appTitle is given as 3 and so ends empty; rights is still taken.
             UserInterface p;
             p.rights = "R";
             return p;
         }(),
         {R"("theming" member "appTitle" must be a string; it is taken as empty)"}},
        {"null for a text", R"({"theming": {"about": null, "appTitle": "T"}})", nullptr, titled,
         {R"("theming" member "about" must be a string; it is taken as empty)"}},
        {"a string for a switch", R"({"theming": {"useCodeMapping": "true", "appTitle": "T"}})",
         nullptr, titled,
         {R"("theming" member "useCodeMapping" must be true or false; it is taken as false)"}},
        {"a number for a switch", R"({"theming": {"displayProcessing": 1, "appTitle": "T"}})",
         nullptr, titled,
         {R"("theming" member "displayProcessing" must be true or false; it is taken as false)"}},
        {"mapping entries that are no strings",
         R"({"theming": {"codeMapping": ["A", 7, "C", null], "appTitle": "T"}})", nullptr, mapped,
         {mapping + "entries 2, 4 are taken as empty"}},
        {"a mapping that is no array", R"({"theming": {"codeMapping": "A", "appTitle": "T"}})",
         nullptr, titled, {mapping + "it is taken as empty"}},
        // Only a body that is no JSON object is refused.
        {"top level an array", R"([{"theming": {"appTitle": "x"}}])",
         "the document is not a JSON object", {}, {}},
        {"not JSON", R"({"theming": )", "the document is not JSON (", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // read and mistakes start non-empty. A taken document must equal the expected profile
        // exactly, and the mistakes must equal only this read's list. So the reader replaces the
        // whole profile and clears earlier mistakes.
        UserInterface read;
        read.appTitle = "before";
        QString error;
        std::vector<std::string> mistakes{"left from before"};
        // The return value alone says taken or refused; mistakes in "theming" still return true.
        const bool taken = ParseUserInterface(c.document, read, &error, &mistakes);
        EXPECT_EQ(taken, c.refusal == nullptr) << error.toStdString();
        if (taken) {
            EXPECT_EQ(read, c.expected);
            EXPECT_EQ(mistakes, c.mistakes);
        } else {
            EXPECT_TRUE(Has(error.toStdString(), c.refusal)) << error.toStdString();
            // After a refusal the profile keeps its earlier title.
            EXPECT_EQ(read.appTitle, "before");  // a refused document changes nothing
        }
    }
}

}  // namespace
}  // namespace tonvane
