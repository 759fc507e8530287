/*
 * Works out where the settings document comes from and handles what goes with it: the address and
 * CA file name are read from the environment, the address is checked for the https scheme, the
 * built-in document is loaded from the program's resources, and a CA file is read under strict
 * limits. Each refusal or notice is turned into one fixed sentence, which ReportSettingsDocument
 * writes as a "tonvane: " line on standard error.
 */
#include "service/settings/SettingsSource.h"

#include "resources/Resources.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tonvane {

namespace {

// An unset variable gives an empty string, which SettingsSource takes as "built-in document" or
// "no CA file".
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

SettingsSource SettingsSourceFromEnvironment() {
    return SettingsSource{Environment("TONVANE_SETTINGS_URL"),
                          Environment("TONVANE_SETTINGS_CA")};
}

bool IsHttpsUrl(const std::string& url) {
    static const char kScheme[] = "https://";
    const std::size_t n = sizeof kScheme - 1;
    if (url.size() <= n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
    return true;
}

std::string BuiltInSettingsDocument() {
    RegisterResources();
    QFile file(QStringLiteral(":/settings/default-settings.json"));
    // A resource that cannot be opened gives an empty document, not an error.
    if (!file.open(QIODevice::ReadOnly)) return std::string();
    return file.readAll().toStdString();
}

std::string ReadExtraCaCertificates(const std::string& caFile) {
    if (caFile.empty()) return std::string();
    std::string problem;
    std::string pem;
    // Opened without waiting for a writer, then checked for what it is.
    const int fd = ::open(caFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        problem = std::strerror(errno);
    } else if (::fstat(fd, &st) != 0) {
        problem = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        // Pipes and devices are turned away here, before any read.
        problem = "not a regular file";
    } else {
        // Read one byte past the limit, so a file that grew since fstat is noticed too.
        pem.resize(kMaxCaFileBytes + 1);
        std::size_t got = 0;
        while (got < pem.size()) {
            const ssize_t n = ::read(fd, &pem[got], pem.size() - got);
            // A read cut short by a signal is retried, not counted as a failure.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                problem = std::strerror(errno);
                break;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        pem.resize(got);
        // With a cap of 1,048,576 bytes the buffer holds 1,048,577: a file of exactly the cap
        // passes, and one byte more is refused.
        if (problem.empty() && got > kMaxCaFileBytes)
            problem = "larger than " + std::to_string(kMaxCaFileBytes) + " bytes";
        else if (problem.empty() && got == 0)
            problem = "empty";
    }
    // The descriptor is closed on every path on which it was opened.
    if (fd >= 0) ::close(fd);
    if (problem.empty()) return pem;
    // Any problem drops the whole file rather than part of it.
    const std::string line = "tonvane: the CA file " + caFile + " is not used (" + problem +
                             "); only the system's CAs are trusted\n";
    std::fputs(line.c_str(), stderr);
    return std::string();
}

std::string RefusedSettingsDocumentText(const std::string& url, const std::string& problem) {
    return "the settings document " + url + " is refused: " + problem +
           "; the built-in settings are used";
}

std::string SettingsDocumentNoticeText(const std::string& url, const std::string& notice) {
    return "the settings document " + url + " is used, but " + notice;
}

void ReportSettingsDocument(const std::string& text) {
    const std::string line = "tonvane: " + text + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace tonvane
