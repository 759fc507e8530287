#pragma once
// The fixture of the encoding tests: the process's configured main window, a scratch
// folder, and the steps a user takes in the encoder window and the Decoder tab, done
// on the real widgets (found by their object names).

#include "EncoderTestSupport.h"
#include "EndToEndFixtures.h"
#include "GuiTestSupport.h"

#include "gui/encoder/EncoderWindow.h"
#include "gui/main/MainWindow.h"
#include "tests/service/JobFixtures.h"
#include "tests/service/JobRecorder.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QString>

#include <chrono>
#include <string>
#include <vector>

namespace tonvane::test {

inline QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

// The job lines of a run that encoded every input completely: each code-0 report is
// its text and one space.
std::vector<std::string> CompleteRunLines(const std::vector<std::string>& inputs);
std::string Describe(const std::vector<Detection>& found);

class EncodingWindowTest : public ::testing::Test {
protected:
    EncodingWindowTest();
    void SetUp() override;
    void TearDown() override;

    // The settings record the window is configured with.
    virtual CloudSettings Settings() { return TestCloudSettings(); }

    MainWindow& Window() { return *mWindow; }
    std::string PathOf(const std::string& name) const { return mFolder.PathOf(name); }

    // Opened as a user opens them: "Select a file to encode", and the Encode button's
    // "Real Time Encoder" entry.
    EncoderWindow& OpenFileEncoder();
    EncoderWindow& OpenRealTimeEncoder();
    // Files dragged from a file manager onto the window's drop area.
    void DropOnWindow(EncoderWindow& encoder, const std::vector<std::string>& paths);

    // The encoding tabs (the add tab left out) and their fields.
    int EncodingTabCount();
    QWidget* Tab(int tab);
    template <typename T = QLineEdit>
    T* Field(int tab, const char* name) {
        QWidget* page = Tab(tab);
        T* field = page ? page->findChild<T*>(name) : nullptr;
        if (!field) ADD_FAILURE() << "tab " << tab << " has no field " << name;
        return field;
    }
    void UseInsertionPoints(int tab, const QString& codes, const QString& timings);
    void UseSequence(int tab, const QString& start, const QString& end, const QString& interval,
                     bool repeat);
    void UseSingle(int tab, const QString& code);
    // Sets the strength the next encoding marks with, as the Watermark Strength menu does.
    // TVT2's round trips mark at kTVT2Strength whatever the settings document gives: the
    // test music needs more than 1.5 for TVT2's detector to find every window.
    void UseStrength(double alpha);
    static constexpr double kTVT2Strength = 1.75;
    void PressOk();

    // Idle as the window shows it and as the controller has it.
    bool IsIdle();
    bool WaitIdle(std::chrono::milliseconds deadline);

    // Read while no run is active.
    std::vector<std::string> EncodingCache() { return Window().mEncodingCache; }
    std::vector<QString> RedLines();
    // Whether the encoding list shows this line (safe while a run is active).
    bool Shows(const std::string& line);

    // Chooses the file in the Decoder tab's "WAV File" entry and its file dialog, waits
    // for the end of the run and returns what the Detected lines report.
    std::vector<Detection> DecodeInDecoderTab(const std::string& path);

private:
    ScratchFolder mFolder;
    MainWindow* mWindow = nullptr;
};

}  // namespace tonvane::test
