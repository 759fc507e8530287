#pragma once
// The checks of one encoding tab and the job entry it gives, apart from the widgets: the
// encoder window reads a tab's fields into TabFields, checks them, and on success writes
// the tab's schedule kind and code list.

#include "gui/encoder/FieldValidators.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace tonvane {

// The mode of a tab's insertion page.
enum class InsertionMode : int { InsertionPoints = 0, Single = 1, Sequence = 2, EventEngine = 3 };

// A tab's insertion fields as the widgets hold them (untrimmed).
struct TabFields {
    InsertionMode mode = InsertionMode::InsertionPoints;
    // Insertion points.
    QString codes;
    QString timings;
    // Single: the drop-down replaces the line edit when the profile asks for it.
    bool singleFromList = false;
    bool singleListEmpty = true;
    std::uint32_t singleListValue = 0;
    QString single;
    // Sequence.
    QString startCode;
    QString endCode;
    QString endCodePlaceholder;
    QString interval;
    QString intervalPlaceholder;
    bool repeat = true;
    // Event engine.
    QString rangeStart;
    QString rangeStartPlaceholder;
    QString rangeEnd;
    QString rangeEndPlaceholder;
    QString eventCode;
};

// The settings a tab's codes are checked and written with.
struct CodeRules {
    int payload = 8;       // bits
    int base = 10;         // 10 or 16
    int minInterval = 4500;
    bool useCodeMapping = false;
    std::vector<std::string> codeMapping;   // UTF-8 names of the codes of codeIdRange
    std::vector<std::uint32_t> codeIdRange;
};

// The first problem of a tab's insertion fields, in the order the user reads them.
FieldCheck CheckTabCodes(const TabFields& tab, const CodeRules& rules);

// What a tab that passed CheckTabCodes adds to the job.
struct TabJob {
    int scheduleKind = 0;               // a ScheduleKind
    std::vector<std::string> codeList;  // read by BuildCodeSchedule with that kind
};
TabJob BuildTabJob(const TabFields& tab, const CodeRules& rules);

// The input exists, is a regular file and opens as a WAV file the job can read.
FieldCheck CheckInputFile(const QString& input);
// The output path is given and a file can be created there. Never touches an existing
// file: writability is probed with a fresh file of its own beside the target.
FieldCheck CheckOutputFile(const QString& output);
// What names a file for the same-file check: paths that name the same file by any
// spelling (relative, "..", symbolic or hard links) have the same identity. Empty for an
// empty path, which names no file.
std::string PathIdentity(const QString& path);
// The output is none of the inputs and none of the outputs already taken (identities
// from PathIdentity; empty ones are skipped); either is told as the same-file problem.
FieldCheck CheckOutputCollision(const std::string& output, const std::vector<std::string>& inputs,
                                const std::vector<std::string>& takenOutputs);
// Real time without any input device.
FieldProblem NoInputDeviceProblem();

}  // namespace tonvane
