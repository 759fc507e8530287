#pragma once
// Failed comparisons print Qt's strings as text: without a printer GoogleTest shows a
// QString as its 16-bit units in hex. Every test source is compiled with this header
// included first (tests/CMakeLists.txt), so every file finds the same printer (one that
// only some files saw would print the same type two ways in one program). The printers
// are global, in the namespace of Qt's classes, where GoogleTest's lookup finds them.
#if defined(__cplusplus) && __has_include(<QString>)

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <ostream>
#include <string>

namespace tonvane::test {

// bytes in double quotes, with quotes, backslashes and control characters escaped; bytes
// from 0x80 up are kept as they are when keepHigh (UTF-8 text) and escaped otherwise.
inline void PrintQuoted(const std::string& bytes, bool keepHigh, std::ostream* os) {
    *os << '"';
    for (const char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': *os << "\\\""; break;
            case '\\': *os << "\\\\"; break;
            case '\n': *os << "\\n"; break;
            case '\r': *os << "\\r"; break;
            case '\t': *os << "\\t"; break;
            default:
                if (u < 0x20 || u == 0x7f || (u >= 0x80 && !keepHigh)) {
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02X", u);
                    *os << hex;
                } else {
                    *os << c;
                }
        }
    }
    *os << '"';
}

}  // namespace tonvane::test

inline void PrintTo(const QString& value, std::ostream* os) {
    tonvane::test::PrintQuoted(value.toStdString(), true, os);
}

inline void PrintTo(const QByteArray& value, std::ostream* os) {
    tonvane::test::PrintQuoted(value.toStdString(), false, os);
}

#endif
