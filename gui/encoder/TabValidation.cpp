#include "gui/encoder/TabValidation.h"

#include "engine/CodeSchedule.h"
#include "gui/encoder/EncoderWindow.h"
#include "gui/encoder/InputOutputWidget.h"
#include "gui/main/MainWindow.h"
#include "service/controller/ProcessingController.h"
#include "service/wav/WavFile.h"
#include "ui_EncoderWindow.h"

#include <QMessageBox>
#include <QStringRef>

#include <filesystem>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace tonvane {
namespace {

namespace fs = std::filesystem;

// Base of the name of the file that probes whether an output folder takes new files.
const char* const kProbeName = "09814144-201d-4aae-8277-97d7abb8def4";

const char* const kSequenceTitle = "A problem with the Sequence";
const char* const kInputTitle = "A problem with the input WAV file";
const char* const kOutputTitle = "A problem with the output WAV file";

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// The name a path typed or chosen in a field has on the file system, as the job opens it.
std::string FileName(const QString& path) { return NarrowPath(path.toStdWString()); }

// The text, or its placeholder while the field is empty; both trimmed.
QString TextOrPlaceholder(const QString& text, const QString& placeholder) {
    return text.isEmpty() ? placeholder.trimmed() : text.trimmed();
}

// Walks the parts of a text split on single spaces, empty parts kept, without making a
// list of them: a tab may hold thousands, and validation must stay quick.
class Parts {
public:
    explicit Parts(const QString& text) : mText(text) {}
    // The next part, referring into the text; false after the last one.
    bool Next(QStringRef* part) {
        if (mPos > mText.size()) return false;
        int end = mText.indexOf(QLatin1Char(' '), mPos);
        if (end < 0) end = mText.size();
        *part = mText.midRef(mPos, end - mPos);
        mPos = end + 1;
        return true;
    }
    static int Count(const QString& text) { return text.count(QLatin1Char(' ')) + 1; }

private:
    const QString& mText;
    int mPos = 0;
};

std::string Utf8(const QStringRef& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

FieldProblem OutputCannotBeCreated() {
    return {kOutputTitle,
            "There is a problem with the output WAV file. The output file cannot be created: "
            "Please select an another place."};
}

// Two paths of the job name one file: the input would be overwritten while it is read, or
// one output by another.
FieldProblem SameFile() {
    return {"A problem with the input/output WAV files",
            "The input path cannot equals the output path."};
}

// The Single code as text in the code base, or the problem that keeps it from one.
FieldCheck SingleCodeText(const TabFields& tab, const CodeRules& rules, QString* text) {
    if (tab.singleFromList) {
        // A drop-down without items offers no code at all.
        *text = tab.singleListEmpty ? QString()
                                    : QString::number(tab.singleListValue, rules.base);
        return std::nullopt;
    }
    const QString typed = tab.single.trimmed();
    if (!rules.useCodeMapping) {
        *text = typed;
        return std::nullopt;
    }
    // Empty before the lookup: a mapping may hold an empty name.
    if (auto p = CheckForEmpty(typed, "Code ID")) return p;
    const std::string name = Utf8(typed);
    for (std::size_t k = 0; k < rules.codeMapping.size(); ++k) {
        if (rules.codeMapping[k] != name) continue;
        if (k >= rules.codeIdRange.size()) break;
        *text = QString::number(rules.codeIdRange[k], rules.base);
        return std::nullopt;
    }
    return FieldProblem{"A problem with the Code ID",
                        QString("The mapped value '%0' is not available").arg(typed)};
}

FieldCheck CheckInsertionPoints(const TabFields& tab, const CodeRules& rules) {
    const bool hex = rules.base == 16;
    const QString codes = tab.codes.trimmed();
    const QString timings = tab.timings.trimmed();
    if (auto p = CheckForEmpty(codes, "Watermark Codes")) return p;
    if (auto p = CheckForEmpty(timings, "Timings")) return p;
    if (auto p = CheckForHEXMultiline(codes, "Watermark codes", hex)) return p;
    if (auto p = CheckForNumberMultiline(timings, "Timings")) return p;
    const int count = Parts::Count(codes);
    if (count != Parts::Count(timings))
        return FieldProblem{"Incorrect input parameters",
                            QString("Watermark and timings sizes are different: %0 and %1")
                                .arg(count)
                                .arg(Parts::Count(timings))};
    // A job item holds this many codes; more would be dropped without a word.
    if (count > kMaxScheduleEntries)
        return FieldProblem{"A problem with the Insertion Points",
                            QString("There can be at most %0 insertion points, but %1 were given.")
                                .arg(kMaxScheduleEntries)
                                .arg(count)};
    Parts codeParts(codes);
    QStringRef part;
    while (codeParts.Next(&part))
        if (!FitsBits(rules.payload, part, hex))
            return CheckForBitLength(rules.payload, part.toString(), "Watermark codes", hex);
    std::vector<int> points{0};
    points.reserve(count + 1);
    Parts timeParts(timings);
    while (timeParts.Next(&part)) points.push_back(part.toInt());
    return CheckForInsertionPoints(points, rules.minInterval);
}

FieldCheck CheckSequence(const TabFields& tab, const CodeRules& rules) {
    const bool hex = rules.base == 16;
    const QString start = tab.startCode.trimmed();
    const QString end = TextOrPlaceholder(tab.endCode, tab.endCodePlaceholder);
    const QString interval = TextOrPlaceholder(tab.interval, tab.intervalPlaceholder);
    if (auto p = CheckForCode(rules.payload, start, "Start code", hex)) return p;
    if (auto p = CheckForCode(rules.payload, end, "End code", hex)) return p;
    if (auto p = CheckForDecDigits(interval, "Interval")) return p;
    bool ok = false;
    const int iv = interval.toInt(&ok);
    // Digits only by now, so a failed reading is a number too large for the schedule.
    if (!interval.isEmpty() && !ok)
        return FieldProblem{kSequenceTitle,
                            QString("The interval between watermarks cannot be more than %0ms.")
                                .arg(std::numeric_limits<int>::max())};
    if (iv != 0 && iv < rules.minInterval)
        return FieldProblem{kSequenceTitle,
                            QString("The interval between watermarks must be more than %3ms.")
                                .arg(rules.minInterval)};
    return std::nullopt;
}

FieldCheck CheckEventEngine(const TabFields& tab, const CodeRules& rules) {
    const bool hex = rules.base == 16;
    const QString start = TextOrPlaceholder(tab.rangeStart, tab.rangeStartPlaceholder);
    const QString end = TextOrPlaceholder(tab.rangeEnd, tab.rangeEndPlaceholder);
    const QString id = tab.eventCode.trimmed();
    if (auto p = CheckForCode(rules.payload, start, "Timing start code", hex)) return p;
    if (auto p = CheckForCode(rules.payload, end, "Timing end code", hex)) return p;
    if (auto p = CheckForCode(rules.payload, id, "Code ID", hex)) return p;
    const uint first = start.toUInt(nullptr, rules.base);
    const uint last = end.toUInt(nullptr, rules.base);
    const uint code = id.toUInt(nullptr, rules.base);
    if (first <= code && code <= last)
        return FieldProblem{kSequenceTitle,
                            QString("Code ID must be outside the time range [%0-%1]")
                                .arg(first)
                                .arg(last)};
    return std::nullopt;
}

// Whether a new file can be created at out without touching anything that exists.
bool OutputCanBeCreated(const std::string& out) {
    std::error_code ec;
    const fs::path path(out);
    // "dir/" names a folder; a bare name has no folder, and the service would take it for
    // a device name.
    if (!path.has_filename() || !path.has_parent_path()) return false;
    if (!fs::is_directory(path.parent_path(), ec)) return false;
    // The probe has a short name of its own, so it cannot tell whether the folder takes
    // this one.
    const long nameMax = ::pathconf(path.parent_path().c_str(), _PC_NAME_MAX);
    if (nameMax > 0 && path.filename().native().size() > static_cast<std::size_t>(nameMax))
        return false;
    const fs::file_status status = fs::status(path, ec);
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status)) return false;
        if (::access(out.c_str(), W_OK) != 0) return false;
    }
    // The probe is created exclusively under a name of its own, so it can never be an
    // existing file or a planted link; only the file made here is removed.
    std::string name = (path.parent_path() / (std::string(kProbeName) + ".XXXXXX")).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(name.c_str());
    return true;
}

}  // namespace

FieldCheck CheckTabCodes(const TabFields& tab, const CodeRules& rules) {
    switch (tab.mode) {
    case InsertionMode::InsertionPoints:
        return CheckInsertionPoints(tab, rules);
    case InsertionMode::Single: {
        QString text;
        if (auto p = SingleCodeText(tab, rules, &text)) return p;
        return CheckForCode(rules.payload, text, "Code ID", rules.base == 16);
    }
    case InsertionMode::Sequence:
        return CheckSequence(tab, rules);
    case InsertionMode::EventEngine:
        return CheckEventEngine(tab, rules);
    }
    return std::nullopt;
}

TabJob BuildTabJob(const TabFields& tab, const CodeRules& rules) {
    TabJob job;
    std::vector<std::string>& list = job.codeList;
    switch (tab.mode) {
    case InsertionMode::InsertionPoints: {
        job.scheduleKind = static_cast<int>(ScheduleKind::InsertionPoints);
        const QString codes = tab.codes.trimmed();
        const QString timings = tab.timings.trimmed();
        list.reserve(2 * static_cast<std::size_t>(Parts::Count(codes)));
        Parts codeParts(codes);
        Parts timeParts(timings);
        QStringRef code, time;
        while (codeParts.Next(&code)) {
            list.push_back(timeParts.Next(&time) ? Utf8(time) : std::string());
            list.push_back(Utf8(code));
        }
        break;
    }
    case InsertionMode::Single: {
        job.scheduleKind = static_cast<int>(ScheduleKind::SingleCode);
        QString text;
        SingleCodeText(tab, rules, &text);
        list.push_back(Utf8(QString::number(text.toUInt(nullptr, rules.base), rules.base)));
        break;
    }
    case InsertionMode::Sequence: {
        const QString interval = TextOrPlaceholder(tab.interval, tab.intervalPlaceholder);
        list.push_back(Utf8(tab.startCode.trimmed()));
        list.push_back(Utf8(TextOrPlaceholder(tab.endCode, tab.endCodePlaceholder)));
        // Chosen by value: "00" is no interval, like "0".
        if (interval.toInt() != 0) {
            job.scheduleKind = static_cast<int>(ScheduleKind::SequenceWithInterval);
            list.push_back(Utf8(interval));
        } else {
            job.scheduleKind = static_cast<int>(ScheduleKind::Sequence);
        }
        list.push_back(tab.repeat ? "1" : "0");
        break;
    }
    case InsertionMode::EventEngine:
        job.scheduleKind = static_cast<int>(ScheduleKind::EventEngine);
        list.push_back(Utf8(TextOrPlaceholder(tab.rangeStart, tab.rangeStartPlaceholder)));
        list.push_back(Utf8(TextOrPlaceholder(tab.rangeEnd, tab.rangeEndPlaceholder)));
        list.push_back(Utf8(tab.eventCode.trimmed()));
        break;
    }
    return job;
}

FieldCheck CheckInputFile(const QString& input) {
    std::error_code ec;
    // A folder, a device or a pipe is no WAV file the job could read (and a pipe would
    // keep the reader waiting). Whether the file is one is for the job's own reader to
    // say; found out here, the user keeps the fields to mend.
    const fs::path path(FileName(input));
    if (fs::is_regular_file(path, ec)) {
        if (WavFile* wav = OpenWavFile(input.toStdWString(), "rb")) {
            CloseWavFile(wav);
            return std::nullopt;
        }
    }
    // Telling a user that a file they can see does not exist would send them looking
    // in the wrong place.
    if (!input.isEmpty() && fs::exists(fs::symlink_status(path, ec)))
        return FieldProblem{kInputTitle,
                            "There is a problem with the input WAV file. The file is not a WAV "
                            "file that can be read."};
    return FieldProblem{kInputTitle,
                        "There is a problem with the input WAV file. The given path doesn't "
                        "exist."};
}

FieldCheck CheckOutputFile(const QString& output) {
    if (output.isEmpty())
        return FieldProblem{kOutputTitle,
                            "There is a problem with the output WAV file. The given path cannot "
                            "be empty."};
    const std::string file = FileName(output);
    // Said before the window asks whether to replace it: the job would refuse it.
    if (WriteProtected(file))
        return FieldProblem{kOutputTitle, "There is a problem with the output WAV file. " +
                                              output + " is write-protected."};
    if (!OutputCanBeCreated(file)) return OutputCannotBeCreated();
    return std::nullopt;
}

std::string PathIdentity(const QString& path) {
    return path.isEmpty() ? std::string() : FileIdentity(FileName(path));
}

FieldCheck CheckOutputCollision(const std::string& output, const std::vector<std::string>& inputs,
                                const std::vector<std::string>& takenOutputs) {
    if (output.empty()) return std::nullopt;
    for (const auto* paths : {&inputs, &takenOutputs})
        for (const std::string& other : *paths)
            if (other == output) return SameFile();
    return std::nullopt;
}

FieldProblem NoInputDeviceProblem() {
    return {"A problem with the input device", "There are no any audio input devices on this PC"};
}

CodeRules EncoderWindow::CurrentCodeRules() const {
    CodeRules rules;
    rules.payload = GetPayloadSize();
    rules.base = GetCodeBase();
    rules.minInterval = MinIntervalNow();
    const UserInterface& profile = mMainWindow->GetUserInterface();
    rules.useCodeMapping = profile.useCodeMapping;
    rules.codeMapping = profile.codeMapping;
    rules.codeIdRange = mMainWindow->GetCloudSettings().codeIdRange;
    return rules;
}

TabFields EncoderWindow::ReadTabFields(int tabIndex) const {
    const InputOutputWidget* w = TabAt(tabIndex);
    TabFields t;
    t.mode = GetCurrentInsertionMode(tabIndex);
    t.codes = w->mIPWatermarkCodes->text();
    t.timings = w->mTimings->text();
    t.singleFromList = mMainWindow->GetUserInterface().codeSelectionDropDown;
    t.singleListEmpty = w->mSingleWatermarkMapped->currentIndex() < 0;
    t.singleListValue = w->mSingleWatermarkMapped->currentData(Qt::UserRole).toUInt();
    t.single = w->mSingleWatermark->text();
    t.startCode = w->mStartCode->text();
    t.endCode = w->mEndCode->text();
    t.endCodePlaceholder = w->mEndCode->placeholderText();
    t.interval = w->mInterval->text();
    t.intervalPlaceholder = w->mInterval->placeholderText();
    t.repeat = w->mRepeat->isChecked();
    t.rangeStart = w->mTimingCodeRangeStart->text();
    t.rangeStartPlaceholder = w->mTimingCodeRangeStart->placeholderText();
    t.rangeEnd = w->mTimingCodeRangeEnd->text();
    t.rangeEndPlaceholder = w->mTimingCodeRangeEnd->placeholderText();
    t.eventCode = w->mEECodeID->text();
    return t;
}

int EncoderWindow::ValidateAllTabs() {
    const QTabWidget* tabs = mUi->mInputOutputTab;
    const bool isFile = tabs->isTabVisible(1);
    const int n = tabs->count() - 1;
    const CodeRules rules = CurrentCodeRules();
    // Each path is looked up once, not once per pair of tabs.
    std::vector<std::string> inputs;
    if (isFile)
        for (int i = 0; i < n; ++i) inputs.push_back(PathIdentity(TabAt(i)->mInputEdit->text()));
    std::vector<std::string> earlierOutputs;
    for (int i = 0; i < n; ++i) {
        const InputOutputWidget* w = TabAt(i);
        const QString output = w->mOutputEdit->text();
        FieldCheck problem;
        if (!isFile && w->mInputDeviceSelect->count() == 0) problem = NoInputDeviceProblem();
        if (!problem && isFile) problem = CheckInputFile(w->mInputEdit->text());
        if (!problem && (isFile || !w->mCentralGridOutput->isHidden())) {
            // Another tab's input or output under any spelling would be overwritten. Asked
            // before writability: a read-only input typed as its own output is to be told
            // as the same file, not as a place where nothing can be written.
            if (isFile) {
                const std::string identity = PathIdentity(output);
                problem = CheckOutputCollision(identity, inputs, earlierOutputs);
                earlierOutputs.push_back(identity);
            }
            if (!problem) problem = CheckOutputFile(output);
        }
        if (!problem) problem = CheckTabCodes(ReadTabFields(i), rules);
        if (problem) {
            QMessageBox::critical(this, problem->title, problem->text, QMessageBox::Ok);
            return i;
        }
    }
    return -1;
}

void EncoderWindow::Validate() {
    // While the devices are listed there is nothing to choose from yet.
    if (mListingTab) return;
    QTabWidget* tabs = mUi->mInputOutputTab;
    const bool isFile = tabs->isTabVisible(1);
    const int failed = ValidateAllTabs();
    if (failed != -1) {
        tabs->setCurrentIndex(failed);
        return;
    }
    // A refusal keeps the window as it is, every field with it.
    if (!ReplacingAccepted()) return;
    const int n = tabs->count() - 1;
    const CodeRules rules = CurrentCodeRules();
    mScheduleKinds.assign(n, 0);
    mCodeLists.assign(n, {});
    mInputFiles.clear();
    mOutputFiles.clear();
    mInputDeviceName.clear();
    mOutputDeviceName.clear();
    for (int i = 0; i < n; ++i) {
        const InputOutputWidget* w = TabAt(i);
        if (isFile) {
            mInputFiles.push_back(w->mInputEdit->text().toStdWString());
            mOutputFiles.push_back(w->mOutputEdit->text().toStdWString());
        } else {
            mInputDeviceName = w->mInputDeviceSelect->currentText().toStdWString();
            if (!w->mCentralGridOutput->isHidden())
                mOutputFiles.push_back(w->mOutputEdit->text().toStdWString());
            else
                mOutputDeviceName = w->mOutputDeviceSelect->currentText().toStdWString();
        }
        TabJob job = BuildTabJob(ReadTabFields(i), rules);
        mScheduleKinds[i] = job.scheduleKind;
        mCodeLists[i] = std::move(job.codeList);
    }
    emit Validated(isFile);
}

}  // namespace tonvane
