#pragma once
// The application's main window: the decoder and encoder tabs, the play button, the three
// report lists and the menus that hold every setting. The class is large, so its
// implementation is split by duty over several files in this folder:
//   MainWindow.cpp           construction, destruction
//   WindowConfiguration.cpp  ConfigureWindow and the small handlers it connects
//   ValueDialogs.cpp         the value settings and their input dialogs
//   OnlineSettings.cpp       "Use Online Settings", the Encode button's menu and what an
//                            unoffered payload leaves
//   MenuState.cpp            getters, FindActionByValue, the title and details line
//   DecodingControl.cpp      starting and stopping decoding runs, the state listener
//   ReportLines.cpp          engine callbacks, report lines, progress, the rate meter
//   ReportLineDelegate.cpp   how the report lists draw their lines, in columns and rows
//   EncodingControl.cpp      starting encoding runs from the encoder window
//   PlayButton.cpp           the debounced, animated play button
//   LogSaving.cpp            saving the report caches as text logs

#include "gui/UserInterface.h"
#include "gui/main/PlayFrames.h"
#include "gui/main/RestartRule.h"
#include "service/controller/JobRequests.h"
#include "service/settings/CloudSettings.h"

#include "ui_MainWindow.h"

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;

namespace tonvane {

class AboutWindow;
class EncoderWindow;
enum class ProcessingState : int;  // service/controller/ProcessingController.h

// Running mean of the time between Detected lines. Ticks are 100 ns units of a steady
// clock, so a change of the wall clock cannot make a mean negative or huge.
struct DetectionRateMeter {
    int count = 0;
    double meanSeconds = 0.0;
    std::int64_t lastTicks = 0;

    void Record();
    double RecordAndGetMean();
    double GetCount() const { return count; }
    void Reset() { *this = DetectionRateMeter(); }
};

class MainWindow : public QMainWindow, public Ui::MainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~MainWindow() override;

    // --- Window configuration (WindowConfiguration.cpp) ---
    void ConfigureWindow(const CloudSettings& cloud, const UserInterface& ui);
    void SetStatisticsVisible(bool visible);
    // The form's style sheet of mPlay, as the first ConfigureWindow of the process found
    // it (empty before); ApplyPlayButtonStyle derives the button's sheet from it.
    static const QString& KeptPlayButtonStyle();

    // --- Menu state (MenuState.cpp) ---
    const CloudSettings& GetCloudSettings() const { return mCloudSettings; }
    const UserInterface& GetUserInterface() const { return mUserInterface; }
    unsigned int GetDecoderPayloadSize() const;
    unsigned int GetEncoderPayloadSize() const;
    int GetCodeNumberBase() const;
    unsigned int GetSignatureKey() const;
    std::wstring GetSelectedMicrophone() const;
    // The first checked device entry of the source menu; null when none is checked.
    QAction* CheckedDeviceEntry() const;
    int GetSelectedScheme() const;
    // CRC width of the checked CRC entry; "Off" (or none checked) reads as 0.
    unsigned int GetCrcLength() const;
    static QAction* FindActionByValue(const QList<QAction*>& actions, unsigned int value);
    void UpdateDetailsLine();
    // The values a decoder runs with, as the menus hold them now.
    DecoderSettings GetMenuDecoderSettings();
    // A live decoding run is active: a run is active (the Clear buttons are disabled), the
    // play area is shown and the play button takes presses (it does not during encoding).
    bool IsLiveDecodingActive() const;

    // --- Online settings (OnlineSettings.cpp) ---
    // When the settings record's payload is a size the payload menus do not offer, says so
    // and what the window uses instead, in plain words; empty when the menus offer it.
    std::string UnofferedPayloadNotice() const;

    AboutWindow* GetAboutWindow() const { return mAboutWindow; }
    EncoderWindow* GetEncoderWindow() const { return mEncoderWindow; }

public slots:
    void StartEncoding(bool is_file);
    void StartProcessingStream();
    void StartProcessingFile();
    bool StopProcessingFile();
    tonvane::DecodingInfo GetDecodingInfo(std::wstring stream_id, bool is_mic);

public:
    // --- Encoding control (EncodingControl.cpp) ---
    void ShowEncodingRunning();
    void OpenFileEncoder();
    void OpenRealTimeEncoder();

    // --- Decoding control (DecodingControl.cpp) ---
    std::wstring GetSelectedSourceOrWarn();
    void BeginProcessingUi();
    void ResetProcessingUi();
    static void OnProcessingStatus(void* context, ProcessingState state);
    void OnProcessingFinished();

    // --- Report lines (ReportLines.cpp); the callbacks run on the job thread ---
    static void OnDecodingReport(void* context, EngineEventKind kind, const char* text,
                                 double timeMs, double value, std::uint32_t code);
    static void OnProcessingReport(void* context, EngineEventKind kind, const char* text,
                                   double timeMs, double value, std::uint32_t code);
    static void OnEncodingReport(void* context, EngineEventKind kind, const char* text,
                                 double timeMs, double value, std::uint32_t code);
    static void OnDecodingProgress(void* context, double fraction);
    static void OnEncodingProgress(void* context, double fraction);
    static std::int32_t OnEncodingQuestion(void* context, const char* question);
    // error: the line reports a failed job (red, not counted as a watermark).
    void ShowDetectedLine(const QString& line, bool error = false);
    void ShowProcessingLine(const QString& line, double value);
    void ShowEncodingLine(const QString& line);
    void ShowDecodingProgress(double fraction);
    void ShowEncodingProgress(double fraction);

    // --- Play button (PlayButton.cpp) ---
    void InitPlayDebounce();
    void OnPlayClicked();
    void ApplyPlayButtonStyle();
    void StartPlayAnimation();
    void StepPlayAnimation();

    // --- Log saving (LogSaving.cpp) ---
    void SaveDetectedCache();
    void SaveProcessingCache();
    void SaveEncodingCache();

private:
    // --- Window configuration ---
    void AddChoiceGroup(QActionGroup*& group, QMenu* menu);
    void OnResetStatistics();
    void OpenAbout();

    // --- Value dialogs (ValueDialogs.cpp) ---
    void AddIntegerSetting(QAction* action, QMenu* refresh, unsigned int value,
                           const QString& title, const QString& prompt,
                           const std::function<QString()>& message,
                           const std::function<bool(unsigned int)>& validator);
    void AddDoubleSetting(QAction* action, QMenu* refresh, double value,
                          const QString& title, const QString& prompt,
                          const std::function<QString()>& message,
                          const std::function<bool(double)>& validator);

    // --- Online settings (OnlineSettings.cpp) ---
    void ApplyOnlineSettings();

    // --- Play button ---
    void AnimatePlayButton();

    // --- Log saving ---
    // cache is the copy of the lines as they stand at the click: the file dialog runs the
    // event loop, which may start the next run (a deferred restart keeps the caches and
    // appends to them on its job thread), so the member is never read after this point.
    void SaveCache(std::vector<std::string> cache, QListWidget* list, const QString& prefix);

public:
    // Members, in the order the window's state is described; job threads read some of them.
    DetectionRateMeter mDetectionRateMeter;
    EncoderWindow* mEncoderWindow = nullptr;
    std::atomic<bool> mDetected{false};
    std::atomic<bool> mStopAnimation{false};
    std::atomic<bool> mRunning{true};
    std::atomic<bool> mAwaitingGui{true};
    std::thread mAnimationThread;
    QActionGroup* mDecoderPayloadGroup = nullptr;
    QActionGroup* mEncoderPayloadGroup = nullptr;
    QActionGroup* mDecoderReportGroup = nullptr;
    QActionGroup* mNumberBaseGroup = nullptr;
    QActionGroup* mSchemeGroup = nullptr;
    QActionGroup* mCrcGroup = nullptr;
    std::vector<QPixmap> mLowFrames;
    std::vector<QPixmap> mHighFrames;
    CloudSettings mCloudSettings;
    UserInterface mUserInterface;
    std::vector<std::function<void()>> DeferredActions;
    std::vector<std::string> mDetectedCache;
    std::vector<std::string> mProcessingCache;
    std::vector<std::string> mEncodingCache;
    DecodingInfo mLastDecodingInfo;
    EncodingInfo mLastEncodingInfo;

    // --- Window configuration: state added by that duty ---
    AboutWindow* mAboutWindow = nullptr;
    // The input device names, listed on a thread of their own from construction on: asking
    // the sound system takes a good part of a second on some machines, and the window is
    // built long before ConfigureWindow needs them (the splash plays in between).
    std::future<std::vector<QString>> mInputDevicesListing;
    // The play-button frames, decoded on a thread of their own from construction on for
    // the same reason (PlayFrames.h).
    std::future<PlayFrameImages> mPlayFramesDecoding;

    // --- Decoding control / report lines: state added by that duty ---
    // Copies the Decoder Report choice for the job thread; from configuration on, every
    // toggle of the choice calls it.
    void RefreshReportChoices();
    // StartProcessingStream itself. The automatic restart of live decoding (after a decoder
    // setting changed) keeps mDetectedCache and mProcessingCache, so the log of the
    // session goes on; every other start empties them.
    void ToggleLiveDecoding(bool keepCaches);
    // Starts the decode of a checked request (see DecodingControl.cpp).
    void StartDecodingJob(const DecodingInfo& request, bool keepCaches);
    // With no device entry checked (the "WAV File" entry is, after a file run), checks the
    // device checked before the file was chosen, or else the first device: live decoding
    // runs from a device the menu shows. Nothing when no device is listed.
    void CheckLiveSource();
    QPointer<QAction> mDeviceBeforeFile;
    // The jobs this window has handed to the controller, and the Finished notices it has
    // taken for them (GUI thread only): a notice is for the latest job only when the two
    // agree.
    unsigned int mJobsStarted = 0;
    unsigned int mJobsEnded = 0;
    // Read by the job thread for every line.
    std::atomic<bool> mShowDetectionTime{false};
    // Hands one Processing line at a time to the GUI thread (ReportLines.cpp).
    struct GuiHandshake;
    static std::shared_ptr<GuiHandshake> MakeGuiHandshake();
    std::shared_ptr<GuiHandshake> mHandshake = MakeGuiHandshake();

    // --- Encoding control: state added by that duty ---

    // --- Play button: state added by that duty ---
    // A frame step is queued and has not run yet; the animation posts no second one, so
    // a busy GUI thread does not collect a backlog of frames.
    std::atomic<bool> mAnimationStepPending{false};
    // The frame the play button's icon shows: the set and the index the last step chose.
    std::pair<const std::vector<QPixmap>*, int> mShownFrame{nullptr, 0};
    // Draws that frame over the button; a child of mPlay, made by StartPlayAnimation.
    PlayFrameView* mPlayFrame = nullptr;
};

}  // namespace tonvane
