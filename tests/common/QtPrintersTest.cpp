// Qt's strings in failure messages: as text, whatever the test file includes (this one
// includes nothing of the printers itself).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace {

TEST(QtPrinters, StringsPrintAsQuotedText) {
    using testing::PrintToString;
    EXPECT_EQ(PrintToString(QString("Error: B = 7")), "\"Error: B = 7\"");
    EXPECT_EQ(PrintToString(QString::fromUtf8("\xc3\xa9t\xc3\xa9 \"x\"\n")), "\"\xc3\xa9t\xc3\xa9 \\\"x\\\"\\n\"");
    EXPECT_EQ(PrintToString(QString()), "\"\"");
    EXPECT_EQ(PrintToString(QStringList{"a", "b"}), "{ \"a\", \"b\" }");
    EXPECT_EQ(PrintToString(QByteArray("{\"k\":1}\x01\xff", 9)), "\"{\\\"k\\\":1}\\x01\\xFF\"");
}

}  // namespace
