#pragma once
// Command-line paths (UTF-8, as Linux hands them over) in the wide form the WAV module and
// the requests take.

#include <cstdint>
#include <string>

namespace tonvane::bench {

// Decodes UTF-8 into code points. A byte that does not start a whole, well-formed
// sequence is taken as the code point of the same value.
inline std::wstring Wide(const std::string& s) {
    std::wstring w;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = c >= 0xF8 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (i + extra >= s.size()) extra = 0;
        for (int k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) extra = 0;
        }
        std::uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        w.push_back(static_cast<wchar_t>(cp));
        i += 1 + extra;
    }
    return w;
}

}  // namespace tonvane::bench
