#pragma once
// The report lines of the main window's three lists: how an engine report becomes the
// text of one line, which reports give no line at all, and the running mean of the time
// between Detected lines. Everything here is plain code without widgets, so the line
// formats can be checked without a window; the window's callbacks (ReportLines.cpp)
// build on it.

#include "engine/Engine.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tonvane {

// What a line needs besides the report itself. The lists are not owned and must
// outlive the call.
struct LineSettings {
    int codeBase = 10;                                     // 16: hexadecimal, else decimal
    bool useCodeMapping = false;
    const std::vector<std::uint32_t>* codeIdRange = nullptr;
    const std::vector<std::string>* codeMapping = nullptr;  // UTF-8
    QString eventLabel;                                    // the profile's EE label
    QString timeStamp;                                     // "[hh:mm:ss.zzz]\t" or empty
};

// The time-stamp part for a line made now.
QString TimeStampNow();

// The text of a code: its mapped name, or the number in the request's base with upper-case
// digits. nullopt when the mapping is on and has no name for the code.
std::optional<QString> CodeText(std::uint32_t code, bool mapped, const LineSettings& settings);

// A decode report whose text begins with this is a failure of the job, not a detection.
bool IsErrorReport(const char* text);

struct DetectedLine {
    QString text;
    bool error = false;  // shown in red and not counted as a watermark
};

// The Detected line of a decode report; nullopt when the code has no mapped name.
std::optional<DetectedLine> DecodingLine(const LineSettings& settings, EngineEventKind kind,
                                         const char* text, double timeMs, double value,
                                         std::uint32_t code);

// Whether a raw detection reaches the Processing list at all: weak ones only under
// scheme 1, where the detector's values run on another scale.
bool ProcessingReportShown(double value, int scheme);
// Weak raw detections are drawn in gray.
bool ProcessingLineIsWeak(double value);

// The Processing line of a raw detection; nullopt when the code has no mapped name.
std::optional<QString> ProcessingLine(const LineSettings& settings, const char* text,
                                      double timeMs, double value, std::uint32_t code);

// The encoding line of an encoder message (never time-stamped); nullopt when the code
// has no mapped name. Code 0 is a bare message.
std::optional<QString> EncodingLine(const LineSettings& settings, const char* text,
                                    double timeMs, std::uint32_t code);
bool EncodingLineIsError(const QString& line);

// The progress bar value of a fraction, truncated toward zero; nullopt when the fraction
// gives no value in 0 to 100 (real-time encoders report fractions that are not finite).
std::optional<int> ProgressPercent(double fraction);

// The clock of the detection-rate meter (DetectionRateMeter, MainWindow.h): a steady
// clock in 100-ns ticks, so a change of the wall clock cannot make an interval negative
// or huge. Tests put in a clock of their own; null restores the steady clock.
using TickSource = std::int64_t (*)();
std::int64_t SteadyTicks();
void SetDetectionRateClock(TickSource source);

// The label texts of the meter.
QString MeanLabelText(double meanSeconds);
QString CountLabelText(double count);

// Writes a log: every line as its UTF-8 bytes and a line end, oldest first, nothing
// else, replacing the file's content only once all of it is written. Returns false with
// the reason in words when the file cannot be written in full; a file it was to replace
// is then left as it was.
bool WriteLogFile(const QString& path, const std::vector<std::string>& lines, QString& reason);

}  // namespace tonvane
