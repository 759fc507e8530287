/*
 * Implements the single-field checks that the encoder tabs run. Each check returns a FieldProblem
 * holding the error box's title and text, or nothing when the value passes. The digit checks share
 * FirstInvalidSymbol; the IsInvalidSymbol predicate decides which non-digits count as errors, and
 * the multiline variants let spaces through. CheckForCode runs the empty, digit and bit-length
 * checks in that order and returns the first problem. HighestCode supplies both the limit that
 * FitsBits compares against and the bound printed in the message.
 */
#include "gui/encoder/FieldValidators.h"

#include <QtGlobal>

namespace tonvane {

QString ProblemTitle(const QString& name) { return QString("A problem with the %0").arg(name); }

namespace {

// The first symbol that is neither a digit of the base nor allowed between digits.
std::optional<QChar> FirstInvalidSymbol(const QString& value, bool hex,
                                        const IsInvalidSymbol& invalid) {
    // With SpaceSeparatedValues, "12 3" passes because the predicate rejects nothing for ' ',
    // while "1x" yields 'x'.
    for (const QChar c : value)
        if (!IsDigitOfBase(c, hex) && invalid(c)) return c;
    return std::nullopt;
}

}  // namespace

IsInvalidSymbol AnyNonDigitIsInvalid() {
    return [](QChar) { return true; };
}

IsInvalidSymbol SpaceSeparatedValues() {
    return [](QChar c) { return c != QLatin1Char(' '); };
}

bool IsDigitOfBase(QChar c, bool hex) {
    // Compared as code units: QChar::isDigit would take fullwidth digits, and a
    // narrowing to char would take U+0131 for '1'.
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return true;
    return hex && ((u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F'));
}

FieldCheck CheckForEmpty(const QString& value, const QString& name) {
    // Only a zero-length value fails; " " passes, since nothing is trimmed here.
    if (!value.isEmpty()) return std::nullopt;
    return FieldProblem{ProblemTitle(name), QString("The \"%0\" field cannot be empty.").arg(name)};
}

FieldCheck CheckForDigits(const QString& value, const QString& name, bool hex,
                          const IsInvalidSymbol& invalid) {
    const std::optional<QChar> c = FirstInvalidSymbol(value, hex, invalid);
    if (!c) return std::nullopt;
    return FieldProblem{ProblemTitle(name),
                        QString("The %0 must contain only %1 digits. But the symbol '%2' was found.")
                            .arg(name, hex ? QString("HEX") : QString("DEC"), QString(*c))};
}

FieldCheck CheckForDecDigits(const QString& value, const QString& name,
                             const IsInvalidSymbol& invalid) {
    // The base is always 10, so a-f are reported here even where hex would take them.
    const std::optional<QChar> c = FirstInvalidSymbol(value, false, invalid);
    if (!c) return std::nullopt;
    return FieldProblem{
        ProblemTitle(name),
        QString("The %0 must contain only dec digits [0-9]. But the symbol '%1' was found.")
            .arg(name, QString(*c))};
}

FieldCheck CheckForHEXMultiline(const QString& value, const QString& name, bool hex) {
    return CheckForDigits(value, name, hex, SpaceSeparatedValues());
}

FieldCheck CheckForNumberMultiline(const QString& value, const QString& name) {
    return CheckForDecDigits(value, name, SpaceSeparatedValues());
}

quint64 HighestCode(int bits) {
    // In 64 bits: a shift by 32 of a 32-bit one is undefined.
    return bits <= 0 ? 0 : bits >= 64 ? ~quint64(0) : (quint64(1) << bits) - 1;
}

bool FitsBits(int bits, const QStringRef& value, bool hex) {
    bool ok = false;
    // A value beyond 32 bits, or an empty one, fails to read and so never fits. With 8 bits, hex
    // "1ff" reads as 511 and fails against 255.
    const uint v = value.toUInt(&ok, hex ? 16 : 10);
    return ok && v <= HighestCode(bits);
}

FieldCheck CheckForBitLength(int bits, const QString& value, const QString& name, bool hex) {
    if (FitsBits(bits, QStringRef(&value), hex)) return std::nullopt;
    // With 8 bits, the message reads "from 0 to 255".
    const quint64 limit = HighestCode(bits);
    return FieldProblem{
        ProblemTitle(name),
        QString("The %0 length cannot be more than %1 bits.\n"
                "[Invalid value = %2, allowable values = from 0 to %3]")
            .arg(name, QString::number(bits), value, QString::number(limit))};
}

FieldCheck CheckForCode(int bits, const QString& value, const QString& name, bool hex) {
    if (auto p = CheckForEmpty(value, name)) return p;
    if (auto p = CheckForDigits(value, name, hex)) return p;
    return CheckForBitLength(bits, value, name, hex);
}

FieldCheck CheckForInsertionPoints(const std::vector<int>& points, int minInterval) {
    // "i + 1 < size" keeps an empty list from wrapping the index, so zero or one point always
    // passes. With {0, 3000, 5000} and 4500, the first step of 3000 fails.
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        // In 64 bits, so that a step across the whole int range cannot wrap.
        const qint64 d = qint64(points[i + 1]) - points[i];
        if (d >= minInterval) continue;
        return FieldProblem{
            "A problem with the Insertion Points",
            QString("The duration between %0ms and %1ms must be more than %3ms.")
                .arg(QString::number(points[i + 1]), QString::number(points[i]),
                     QString::number(minInterval))};
    }
    return std::nullopt;
}

int MinInterval(int scheme, int payloadBits) {
    // Every scheme other than 1 uses the payload formula: 8 bits gives 4500 and 32 bits gives
    // 9000.
    if (scheme == 1) return 2000;
    // Evaluated in this order in double precision and truncated: 24 bits gives
    // 7499.999999999999, so 7499.
    return static_cast<int>((static_cast<double>(payloadBits - 8) / 24.0 + 1.0) * 4500.0);
}

}  // namespace tonvane
