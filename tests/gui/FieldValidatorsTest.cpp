// The field checks: which values pass, and the exact box each refusal shows.

#include "gui/encoder/FieldValidators.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace tonvane {

// Lets gtest print a FieldProblem as "[title] text" in failure messages; it sits in namespace
// tonvane so argument-dependent lookup finds it.
void PrintTo(const FieldProblem& p, std::ostream* os) {
    *os << "[" << p.title.toStdString() << "] " << p.text.toStdString();
}

namespace {

// One row of the table: a label for the trace, a deferred call that yields the check result, and
// the expected title and text. An empty title means the call must give no problem, and text is
// then unused.
struct CheckCase {
    const char* label;
    std::function<FieldCheck()> check;
    QString title;  // empty: the value passes
    QString text;
};

TEST(FieldValidators, RefuseWithTheirOwnBoxAndPassGoodValues) {
    // Its row expects a refusal that shows the whole character, so the digit test must not work on
    // a truncated byte.
    const QString dotless = QString::fromUtf16(u"1\u0131");   // low byte of U+0131 is '1'
    // Its Timings row expects a refusal, so times accept only ASCII 0 to 9 and not every character
    // Qt counts as a digit.
    const QString fullwidth = QString::fromUtf16(u"5\uFF11");  // a digit to QChar::isDigit
    // Bit-length refusals show the value as typed but the limit in decimal: 8-bit hex "100"
    // reports "from 0 to 255". An empty code reports only that it is empty, while an empty part
    // gives a length refusal with an empty value. Field names containing %1 appear literally.
    // Insertion points are refused with the later time named first, as in "between 8999ms and
    // 4500ms". The step from 2147483647 down to -2147483648 is refused as well.
    const CheckCase cases[] = {
        {"empty", [] { return CheckForEmpty("", "Timings"); }, "A problem with the Timings",
         "The \"Timings\" field cannot be empty."},
        {"not empty", [] { return CheckForEmpty(" ", "Timings"); }, "", ""},
        {"hex values with spaces", [] { return CheckForHEXMultiline("1A 2b 3C", "Watermark codes", true); },
         "", ""},
        {"hex values with a comma",
         [] { return CheckForHEXMultiline("1A,2b", "Watermark codes", true); },
         "A problem with the Watermark codes",
         "The Watermark codes must contain only HEX digits. But the symbol ',' was found."},
        {"hex letter in decimal mode",
         [] { return CheckForHEXMultiline("1A 2b", "Watermark codes", false); },
         "A problem with the Watermark codes",
         "The Watermark codes must contain only DEC digits. But the symbol 'A' was found."},
        {"decimal times", [] { return CheckForNumberMultiline("5000 10000", "Timings"); }, "", ""},
        {"a dot in times", [] { return CheckForNumberMultiline("1.5", "Timings"); },
         "A problem with the Timings",
         "The Timings must contain only dec digits [0-9]. But the symbol '.' was found."},
        {"hex letters are no decimal digits", [] { return CheckForDecDigits("12a", "Interval"); },
         "A problem with the Interval",
         "The Interval must contain only dec digits [0-9]. But the symbol 'a' was found."},
        {"a space in a single interval", [] { return CheckForDecDigits("1 2", "Interval"); },
         "A problem with the Interval",
         "The Interval must contain only dec digits [0-9]. But the symbol ' ' was found."},
        {"U+0131 in a code", [dotless] { return CheckForCode(8, dotless, "Code ID", false); },
         "A problem with the Code ID",
         QString::fromUtf16(u"The Code ID must contain only DEC digits. But the symbol '\u0131' was found.")},
        {"U+FF11 in times", [fullwidth] { return CheckForNumberMultiline(fullwidth, "Timings"); },
         "A problem with the Timings",
         QString::fromUtf16(u"The Timings must contain only dec digits [0-9]. But the symbol '\uFF11' was found.")},
        {"a placeholder-like name stays as given",
         [] { return CheckForDigits("x", "%1 %2", true); }, "A problem with the %1 %2",
         "The %1 %2 must contain only HEX digits. But the symbol 'x' was found."},
        {"8 bits: 255", [] { return CheckForBitLength(8, "255", "Code ID", false); }, "", ""},
        {"8 bits: 256", [] { return CheckForBitLength(8, "256", "Code ID", false); },
         "A problem with the Code ID",
         "The Code ID length cannot be more than 8 bits.\n"
         "[Invalid value = 256, allowable values = from 0 to 255]"},
        {"8 bits hex: FF", [] { return CheckForBitLength(8, "FF", "Code ID", true); }, "", ""},
        {"8 bits hex: 100 shown as typed, limit in decimal",
         [] { return CheckForBitLength(8, "100", "Code ID", true); }, "A problem with the Code ID",
         "The Code ID length cannot be more than 8 bits.\n"
         "[Invalid value = 100, allowable values = from 0 to 255]"},
        {"an empty part", [] { return CheckForBitLength(8, "", "Watermark codes", false); },
         "A problem with the Watermark codes",
         "The Watermark codes length cannot be more than 8 bits.\n"
         "[Invalid value = , allowable values = from 0 to 255]"},
        {"32 bits: the largest code", [] { return CheckForBitLength(32, "4294967295", "Code ID", false); },
         "", ""},
        {"32 bits hex: the largest code", [] { return CheckForBitLength(32, "ffffffff", "Code ID", true); },
         "", ""},
        {"32 bits: one above",
         [] { return CheckForBitLength(32, "4294967296", "Code ID", false); },
         "A problem with the Code ID",
         "The Code ID length cannot be more than 32 bits.\n"
         "[Invalid value = 4294967296, allowable values = from 0 to 4294967295]"},
        {"32 bits hex: one above",
         [] { return CheckForBitLength(32, "100000000", "Code ID", true); },
         "A problem with the Code ID",
         "The Code ID length cannot be more than 32 bits.\n"
         "[Invalid value = 100000000, allowable values = from 0 to 4294967295]"},
        {"4 bits: 16", [] { return CheckForBitLength(4, "16", "Code ID", false); },
         "A problem with the Code ID",
         "The Code ID length cannot be more than 4 bits.\n"
         "[Invalid value = 16, allowable values = from 0 to 15]"},
        {"an empty code reports only that it is empty",
         [] { return CheckForCode(8, "", "Code ID", false); }, "A problem with the Code ID",
         "The \"Code ID\" field cannot be empty."},
        {"a code with a sign", [] { return CheckForCode(8, "+5", "Start code", false); },
         "A problem with the Start code",
         "The Start code must contain only DEC digits. But the symbol '+' was found."},
        {"a hex code with a prefix", [] { return CheckForCode(32, "0x10", "Start code", true); },
         "A problem with the Start code",
         "The Start code must contain only HEX digits. But the symbol 'x' was found."},
        {"points a minimum apart", [] { return CheckForInsertionPoints({0, 4500, 9000}, 4500); },
         "", ""},
        {"points closer than the minimum",
         [] { return CheckForInsertionPoints({0, 4500, 8999}, 4500); },
         "A problem with the Insertion Points",
         "The duration between 8999ms and 4500ms must be more than 4500ms."},
        {"a time before the one before",
         [] { return CheckForInsertionPoints({0, 6000, 5000}, 4500); },
         "A problem with the Insertion Points",
         "The duration between 5000ms and 6000ms must be more than 4500ms."},
        {"a step across the whole int range",
         [] { return CheckForInsertionPoints({0, 2147483647, -2147483647 - 1}, 4500); },
         "A problem with the Insertion Points",
         "The duration between -2147483648ms and 2147483647ms must be more than 4500ms."},
    };
    // Each check is called only here, inside the trace, so any failure it records carries the
    // row's label.
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.label);
        const FieldCheck result = c.check();
        // A pass row: the check must return an empty result.
        if (c.title.isEmpty()) {
            EXPECT_FALSE(result.has_value());
        } else {
            // ASSERT ends the test at the first row that wrongly passes, because the dereference
            // below needs a value. Rows that give a wrong box only record a failure, and the loop
            // goes on.
            ASSERT_TRUE(result.has_value());
            // Title and text are compared together as one FieldProblem, and a mismatch is printed
            // through PrintTo above.
            EXPECT_EQ(*result, (FieldProblem{c.title, c.text}));
        }
    }
}

// For scheme 0, most rows fit 3000 + 187.5 × payload: 4 bits give 3750, 8 give 4500 and 32 give
// 9000. The 24-bit row is pinned at 7499.
TEST(FieldValidators, MinimumIntervalFollowsSchemeAndPayload) {
    const struct {
        int payload;
        int scheme0;
    } rows[] = {{4, 3750}, {8, 4500},  {10, 4875}, {12, 5250}, {16, 6000},
                {20, 6750}, {24, 7499}, {28, 8250}, {32, 9000}};
    for (const auto& row : rows) {
        // The payload is traced because it is the only thing that tells the rows apart.
        SCOPED_TRACE(row.payload);
        EXPECT_EQ(MinInterval(0, row.payload), row.scheme0);
        // Scheme 1 gives 2000 whatever the payload, for every listed row.
        EXPECT_EQ(MinInterval(1, row.payload), 2000);
    }
}

}  // namespace
}  // namespace tonvane
