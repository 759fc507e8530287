/*
 * Turns the engine's decoding, processing and encoding reports into tab-separated report lines and
 * shows them in the window's three lists. Callbacks run on the job thread, build each line from a
 * LineSettings snapshot, keep its UTF-8 copy in a cache and post a display step to the GUI thread
 * with PostToWindow. Only a processing report makes the job thread wait until its step has run,
 * through the window's GuiHandshake; an encoder's question waits the same way on a shared
 * Question. Every wait also ends once mRunning or the controller stops, and each list keeps at
 * most kMaxListRows lines.
 */
#include "gui/main/ReportLines.h"

#include "gui/main/LiveWindows.h"
#include "gui/main/MainWindow.h"
#include "service/controller/ProcessingController.h"

#include <QBrush>
#include <QDateTime>
#include <QListWidget>
#include <QMessageBox>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

namespace tonvane {

namespace {

// A processing report is shown only from this value up, unless the job's scheme is 1;
// ProcessingLineIsWeak draws the shown ones gray up to kGrayProcessingLimit.
constexpr double kWeakProcessingLimit = 7.75;
constexpr double kGrayProcessingLimit = 12.5;
// sizeof includes the terminating zero, so IsErrorReport compares sizeof minus one characters: the
// prefix alone.
constexpr char kErrorPrefix[] = "Error: ";

// Appends a C string read as UTF-8; a null string appends nothing.
void AppendUtf8(QString& line, const char* text) {
    if (text) line += QString::fromUtf8(text);
}

// arg formats the double in the %g style, so 13.0 gives "A = 13\t" and 2.5 gives "A = 2.5\t";
// TimePart turns 2500 ms into "T = 2.5s\t".
QString ValuePart(double value) { return QStringLiteral("A = %1\t").arg(value); }
QString TimePart(double timeMs) { return QStringLiteral("T = %1s\t").arg(timeMs / 1000.0); }
QString CodePart(const QString& codeText) { return QStringLiteral("WM = ") + codeText + '\t'; }

// Each marker ends its part with a tab; another kind leaves the event label as a part of its own.
QString Marker(EngineEventKind kind) {
    switch (kind) {
    case EngineEventKind::SyncLock: return QStringLiteral(" SYNC\t");
    case EngineEventKind::SyncRelock: return QStringLiteral(" RESYNC\t");
    case EngineEventKind::SyncLost: return QStringLiteral(" DESYNC\t");
    default: return QStringLiteral("\t");
    }
}

}  // namespace

// Matches the bracketed hh:mm:ss.zzz stamp that the line delegate recognises as a line's head.
QString TimeStampNow() {
    return QLatin1Char('[') + QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz")) +
           QStringLiteral("]\t");
}

// With mapping, the code's first index in codeIdRange picks the name at the same index of
// codeMapping; a missing list, an unknown code or a mapping too short gives nullopt and drops the
// line. Without mapping the code is written in base 16 only when codeBase is 16, upper case, so
// 255 becomes "FF".
std::optional<QString> CodeText(std::uint32_t code, bool mapped, const LineSettings& settings) {
    if (mapped) {
        if (!settings.codeIdRange || !settings.codeMapping) return std::nullopt;
        const auto& ids = *settings.codeIdRange;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] != code) continue;
            if (i >= settings.codeMapping->size()) return std::nullopt;
            return QString::fromStdString((*settings.codeMapping)[i]);
        }
        return std::nullopt;
    }
    return QString::number(code, settings.codeBase == 16 ? 16 : 10).toUpper();
}

bool IsErrorReport(const char* text) {
    return text && std::strncmp(text, kErrorPrefix, sizeof kErrorPrefix - 1) == 0;
}

// A report with text starts with that text, otherwise with the value; a detection then gets its
// time, an event gets the label and marker and its time only when not zero, and every line ends
// with its code. For example a detection with no text, value 13, 2500 ms and code 255 in base 16
// gives "A = 13\tT = 2.5s\tWM = FF\t".
std::optional<DetectedLine> DecodingLine(const LineSettings& settings, EngineEventKind kind,
                                         const char* text, double timeMs, double value,
                                         std::uint32_t code) {
    // A failed job speaks for itself; its code and value mean nothing.
    if (IsErrorReport(text)) return DetectedLine{QString::fromUtf8(text), true};

    QString line = settings.timeStamp;
    if (text && *text) {
        AppendUtf8(line, text);
        line += '\t';
    } else {
        line += ValuePart(value);
    }
    const std::optional<QString> codeText = CodeText(code, settings.useCodeMapping, settings);
    // An unmappable code drops the whole line, whatever its kind.
    if (!codeText) return std::nullopt;
    if (kind == EngineEventKind::Detection) {
        line += TimePart(timeMs);
    } else {
        line += settings.eventLabel + Marker(kind);
        if (timeMs != 0.0) line += TimePart(timeMs);  // NaN included
    }
    line += CodePart(*codeText);
    return DetectedLine{line, false};
}

// Scheme 1 shows every report, even one whose value is NaN.
bool ProcessingReportShown(double value, int scheme) {
    return scheme == 1 || value >= kWeakProcessingLimit;  // false for a NaN
}

bool ProcessingLineIsWeak(double value) { return value <= kGrayProcessingLimit; }

// The text and the value are joined by a space, not a tab, so they form one part of the line.
std::optional<QString> ProcessingLine(const LineSettings& settings, const char* text,
                                      double timeMs, double value, std::uint32_t code) {
    const std::optional<QString> codeText = CodeText(code, settings.useCodeMapping, settings);
    if (!codeText) return std::nullopt;
    QString line = settings.timeStamp;
    AppendUtf8(line, text);
    line += ' ';
    line += ValuePart(value) + TimePart(timeMs) + CodePart(*codeText);
    return line;
}

// Code 0 skips the mapping and appends neither time nor code: such a line is its text and a
// trailing space.
std::optional<QString> EncodingLine(const LineSettings& settings, const char* text,
                                    double timeMs, std::uint32_t code) {
    const std::optional<QString> codeText =
        CodeText(code, settings.useCodeMapping && code != 0, settings);
    if (!codeText) return std::nullopt;
    QString line;
    AppendUtf8(line, text);
    line += ' ';
    if (code != 0) line += TimePart(timeMs) + CodePart(*codeText);
    return line;
}

// Any case-sensitive "Error" anywhere in the line colours it red.
bool EncodingLineIsError(const QString& line) {
    return line.contains(QLatin1String("Error"), Qt::CaseSensitive);
}

// The cast truncates, so 0.999 gives 99 and 1.0 gives 100; NaN, infinity and fractions outside 0
// to 1 give nullopt.
std::optional<int> ProgressPercent(double fraction) {
    const double percent = fraction * 100.0;
    if (!std::isfinite(percent) || percent < 0.0 || percent > 100.0) return std::nullopt;
    return static_cast<int>(percent);
}

// Three significant digits, 1.23456 becoming "1.23"; CountLabelText keeps six, so 1234567 is shown
// as "1.23457e+06".
QString MeanLabelText(double meanSeconds) { return QString::number(meanSeconds, 'g', 3); }
QString CountLabelText(double count) { return QString::number(count, 'g', 6); }



// --- The detection-rate meter ---

namespace {
// Read on every Record; while null the meter uses SteadyTicks.
std::atomic<TickSource> gDetectionClock{nullptr};
}  // namespace

// Ticks are 100 ns units, ten million a second.
std::int64_t SteadyTicks() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetDetectionRateClock(TickSource source) { gDetectionClock = source; }

void DetectionRateMeter::Record() {
    const TickSource source = gDetectionClock.load();
    const std::int64_t now = source ? source() : SteadyTicks();
    if (count > 0) {
        const std::int64_t elapsedMs = (now - lastTicks) / 10000;
        meanSeconds = (elapsedMs / 1000.0 + (count - 1) * meanSeconds) / count;
    }
    ++count;
    lastTicks = now;
}

double DetectionRateMeter::RecordAndGetMean() {
    Record();
    return meanSeconds;
}

// --- The window's callbacks (job thread) and display steps (GUI thread) ---

// The job thread waits here for a display step of the GUI thread. The wait sleeps on a
// condition, and ends as soon as the run is over for the window or for the controller,
// so a stop can always join the job thread.
struct MainWindow::GuiHandshake {
    // The mutex guards no data of its own; it only pairs with the condition for WaitForGui and
    // SignalGui.
    std::mutex mutex;
    std::condition_variable changed;
};

std::shared_ptr<MainWindow::GuiHandshake> MainWindow::MakeGuiHandshake() {
    return std::make_shared<GuiHandshake>();
}

namespace {

// How often a waiting job thread looks at the run flags, which change without a signal.
constexpr auto kRunCheckPeriod = std::chrono::milliseconds(2);
constexpr int kMaxListRows = 500;

MainWindow& Window(void* context) { return *static_cast<MainWindow*>(context); }

// Both flags must hold: the window's own run and the controller's.
bool RunGoesOn(const MainWindow& window) {
    return window.mRunning.load() && ProcessingController::Instance().IsRunning();
}

template <typename Done>
void WaitForGui(MainWindow& window, Done done) {
    // The copy of the shared pointer keeps the handshake alive for the whole wait.
    auto handshake = window.mHandshake;
    std::unique_lock<std::mutex> lock(handshake->mutex);
    while (!done() && RunGoesOn(window)) handshake->changed.wait_for(lock, kRunCheckPeriod);
}

void SignalGui(MainWindow& window) {
    { std::lock_guard<std::mutex> lock(window.mHandshake->mutex); }
    window.mHandshake->changed.notify_all();
}

// The settings keep pointers to codeIdRange and the window's mapping, so they are only valid while
// those objects live; all callers pass window members.
LineSettings SettingsOf(const MainWindow& window, int codeBase,
                        const std::vector<std::uint32_t>& codeIdRange) {
    LineSettings settings;
    settings.codeBase = codeBase;
    settings.useCodeMapping = window.mUserInterface.useCodeMapping;
    settings.codeIdRange = &codeIdRange;
    settings.codeMapping = &window.mUserInterface.codeMapping;
    return settings;
}

// The running decode's own request decides the base and the code list.
LineSettings DecodingSettings(const MainWindow& window) {
    // The stamp is taken when the report arrives on the job thread, not when the GUI shows it.
    LineSettings settings = SettingsOf(window, window.mLastDecodingInfo.codeBase,
                                       window.mLastDecodingInfo.codeIdRange);
    settings.eventLabel = QString::fromStdString(window.mUserInterface.EE);
    if (window.mShowDetectionTime.load()) settings.timeStamp = TimeStampNow();
    return settings;
}

LineSettings EncodingSettings(const MainWindow& window) {
    // The base comes from the last encoding request, the code list from the cloud settings.
    return SettingsOf(window, window.mLastEncodingInfo.codeBase, window.mCloudSettings.codeIdRange);
}

QListWidgetItem* NewItem(const QString& line, const QBrush* foreground) {
    auto* item = new QListWidgetItem(line);
    if (foreground) item->setData(Qt::ForegroundRole, *foreground);
    return item;
}

// takeItem hands the item back to the caller, so it is deleted here.
void DropRow(QListWidget* list, int row) { delete list->takeItem(row); }

// The question of an encoder, shared by the job thread that asks and the GUI step that
// shows it, so that neither writes into the other's memory whenever the run ends.
struct Question {
    // Held by shared pointer in both the job thread and the posted step, so either may finish
    // first.
    std::mutex mutex;
    std::condition_variable answeredOrGone;
    bool answered = false;
    bool abandoned = false;  // the job thread no longer waits; do not show it
    bool yes = false;
};

void ShowEncodingQuestion(MainWindow& window, const std::shared_ptr<Question>& question,
                          const QString& text) {
    {
        std::lock_guard<std::mutex> lock(question->mutex);
        // A question the job thread gave up on, or one arriving after the run ended, is never
        // shown.
        if (question->abandoned || !window.mRunning.load()) return;
    }
    const auto answer = QMessageBox::question(&window, QStringLiteral("Encoding Warning"), text,
                                              QMessageBox::Yes | QMessageBox::No);
    {
        std::lock_guard<std::mutex> lock(question->mutex);
        question->answered = true;
        question->yes = answer == QMessageBox::Yes;
    }
    question->answeredOrGone.notify_all();
}

}  // namespace

void MainWindow::OnDecodingReport(void* context, EngineEventKind kind, const char* text,
                                  double timeMs, double value, std::uint32_t code) {
    MainWindow& window = Window(context);
    // Set even when the line is then dropped for an unmappable code.
    window.mDetected = true;
    std::optional<DetectedLine> line =
        DecodingLine(DecodingSettings(window), kind, text, timeMs, value, code);
    if (!line) return;
    // Error lines are cached too; the step is posted without waiting.
    window.mDetectedCache.push_back(line->text.toUtf8().toStdString());
    PostToWindow(&window, [w = &window, line = std::move(*line)] {
        w->ShowDetectedLine(line.text, line.error);
    });
}

void MainWindow::OnProcessingReport(void* context, EngineEventKind, const char* text,
                                    double timeMs, double value, std::uint32_t code) {
    MainWindow& window = Window(context);
    // The running job's scheme decides, not what the menu shows by now.
    if (!ProcessingReportShown(value, window.mLastDecodingInfo.scheme)) return;
    std::optional<QString> line =
        ProcessingLine(DecodingSettings(window), text, timeMs, value, code);
    if (!line) return;
    window.mProcessingCache.push_back(line->toUtf8().toStdString());
    // Set before posting, so ShowProcessingLine cannot clear it first and leave the job thread
    // waiting.
    window.mAwaitingGui = true;
    window.mDetected = true;
    const bool posted = PostToWindow(&window, [w = &window, line = std::move(*line), value] {
        w->ShowProcessingLine(line, value);
    });
    // Without a posted step nothing would clear the flag, so the wait is skipped.
    if (posted) WaitForGui(window, [&window] { return !window.mAwaitingGui.load(); });
}

void MainWindow::OnEncodingReport(void* context, EngineEventKind, const char* text, double timeMs,
                                  double, std::uint32_t code) {
    MainWindow& window = Window(context);
    std::optional<QString> line = EncodingLine(EncodingSettings(window), text, timeMs, code);
    if (!line) return;
    window.mDetected = true;
    window.mEncodingCache.push_back(line->toUtf8().toStdString());
    PostToWindow(&window, [w = &window, line = std::move(*line)] { w->ShowEncodingLine(line); });
}

void MainWindow::OnDecodingProgress(void* context, double fraction) {
    // A fraction the bar would not take is dropped here rather than posted.
    if (!ProgressPercent(fraction)) return;
    MainWindow& window = Window(context);
    PostToWindow(&window, [w = &window, fraction] { w->ShowDecodingProgress(fraction); });
}

void MainWindow::OnEncodingProgress(void* context, double fraction) {
    if (!ProgressPercent(fraction)) return;
    MainWindow& window = Window(context);
    PostToWindow(&window, [w = &window, fraction] { w->ShowEncodingProgress(fraction); });
}

std::int32_t MainWindow::OnEncodingQuestion(void* context, const char* text) {
    MainWindow& window = Window(context);
    auto question = std::make_shared<Question>();
    const QString copy = QString::fromUtf8(text ? text : "");
    // The lambda holds its own copies of the question and text, which outlive this call.
    const bool posted = PostToWindow(&window, [w = &window, question, copy] {
        ShowEncodingQuestion(*w, question, copy);
    });
    if (!posted) return 0;
    std::unique_lock<std::mutex> lock(question->mutex);
    while (!question->answered && RunGoesOn(window))
        question->answeredOrGone.wait_for(lock, kRunCheckPeriod);
    // Marked under the lock, so a step not yet shown skips the box; the result is 1 only for a Yes
    // given while the run went on.
    if (!question->answered) question->abandoned = true;
    return question->answered && question->yes ? 1 : 0;
}

void MainWindow::ShowDetectedLine(const QString& line, bool error) {
    const QBrush red(Qt::red, Qt::SolidPattern);
    // The newest detection goes on top and the oldest row at the bottom is dropped past
    // kMaxListRows.
    mListWidgetLeft->insertItem(0, NewItem(line, error ? &red : nullptr));
    if (mListWidgetLeft->count() > kMaxListRows) DropRow(mListWidgetLeft, mListWidgetLeft->count() - 1);
    // Error lines are not counted by the rate meter.
    if (error) return;
    mAverageLabel->setText(MeanLabelText(mDetectionRateMeter.RecordAndGetMean()));
    mCountLabel->setText(CountLabelText(mDetectionRateMeter.GetCount()));
}

void MainWindow::ShowProcessingLine(const QString& line, double value) {
    const QBrush gray(Qt::gray, Qt::SolidPattern);
    mListWidgetRight->insertItem(0, NewItem(line, ProcessingLineIsWeak(value) ? &gray : nullptr));
    if (mListWidgetRight->count() > kMaxListRows)
        DropRow(mListWidgetRight, mListWidgetRight->count() - 1);
    // Cleared only after the row is in the list, then signalled, so the job thread resumes once
    // the line is shown.
    mAwaitingGui = false;
    SignalGui(*this);
}

void MainWindow::ShowEncodingLine(const QString& line) {
    const QBrush red(Qt::red, Qt::SolidPattern);
    // Encoding lines grow downwards: the oldest row at the top is dropped and the list follows the
    // newest.
    mListWidgetEncoding->addItem(NewItem(line, EncodingLineIsError(line) ? &red : nullptr));
    if (mListWidgetEncoding->count() > kMaxListRows) DropRow(mListWidgetEncoding, 0);
    mListWidgetEncoding->scrollToBottom();
}

void MainWindow::ShowDecodingProgress(double fraction) {
    // Progress is ignored while the decoding bar's layout is hidden.
    if (mDecodingProgressLayout->isHidden()) return;
    if (const std::optional<int> percent = ProgressPercent(fraction))
        mDecodingProgressBar->setValue(*percent);
}

void MainWindow::ShowEncodingProgress(double fraction) {
    if (const std::optional<int> percent = ProgressPercent(fraction))
        mEncodingProgressBar->setValue(*percent);
}

void MainWindow::RefreshReportChoices() {
    // Lines carry a time stamp unless the checked entry is exactly "Default".
    const QAction* checked = mDecoderReportGroup->checkedAction();
    mShowDetectionTime = !(checked && checked->text() == QLatin1String("Default"));
}

}  // namespace tonvane
