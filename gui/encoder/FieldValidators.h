#pragma once
// Checks of single values typed into an encoding tab. Each check returns the problem it
// found (the title and text of the error box the encoder window shows), or nothing when
// the value passes. The window shows at most one box per press of OK: it stops at the
// first problem.

#include <QChar>
#include <QString>
#include <QStringRef>

#include <functional>
#include <optional>
#include <vector>

namespace tonvane {

struct FieldProblem {
    QString title;
    QString text;

    bool operator==(const FieldProblem& other) const {
        return title == other.title && text == other.text;
    }
};

// The title of the program's error boxes about one thing: "A problem with the <name>".
QString ProblemTitle(const QString& name);

// No value means the field passed.
using FieldCheck = std::optional<FieldProblem>;

// Asked for every character that is not a digit of the required base: true reports it.
using IsInvalidSymbol = std::function<bool(QChar)>;

// Every non-digit is an error.
IsInvalidSymbol AnyNonDigitIsInvalid();
// Spaces separate values; every other non-digit is an error.
IsInvalidSymbol SpaceSeparatedValues();

// 0-9, and with hex also a-f and A-F. Nothing outside ASCII is a digit.
bool IsDigitOfBase(QChar c, bool hex);

FieldCheck CheckForEmpty(const QString& value, const QString& name);
// Every character is a digit of base 16 (hex) or 10, or is accepted by invalid. An empty
// value passes.
FieldCheck CheckForDigits(const QString& value, const QString& name, bool hex,
                          const IsInvalidSymbol& invalid = AnyNonDigitIsInvalid());
FieldCheck CheckForDecDigits(const QString& value, const QString& name,
                             const IsInvalidSymbol& invalid = AnyNonDigitIsInvalid());
// Space-separated values in base 16 (hex) or 10.
FieldCheck CheckForHEXMultiline(const QString& value, const QString& name, bool hex);
// Space-separated decimal values.
FieldCheck CheckForNumberMultiline(const QString& value, const QString& name);
// The largest code of a payload of bits bits (0 for 0 bits), in 64 bits.
quint64 HighestCode(int bits);
// Whether value reads as an unsigned 32-bit number in base 16 (hex) or 10 of at most bits
// bits; no problem text is made.
bool FitsBits(int bits, const QStringRef& value, bool hex);
// The value reads as an unsigned 32-bit number of at most bits bits (bits 0 to 32).
FieldCheck CheckForBitLength(int bits, const QString& value, const QString& name, bool hex);
// Not empty, digits only, and within bits.
FieldCheck CheckForCode(int bits, const QString& value, const QString& name, bool hex);
// Every step between consecutive points is at least minInterval.
FieldCheck CheckForInsertionPoints(const std::vector<int>& points, int minInterval);

// The smallest distance in ms between two insertion points, and the smallest non-zero
// Sequence interval: 2000 for scheme 1; for scheme 0 the length of one message of the
// given payload size.
int MinInterval(int scheme, int payloadBits);

}  // namespace tonvane
