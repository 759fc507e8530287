#include "service/settings/SettingsSource.h"

#include "resources/Resources.h"

#include <QFile>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace tonvane {

namespace {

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
    if (!file.open(QIODevice::ReadOnly)) return std::string();
    return file.readAll().toStdString();
}

void ReportSettingsFetchFailure(const std::string& what, const std::string& url,
                                const std::string& reason) {
    const std::string line = "tonvane: cannot read the " + what + " from " + url + " (" +
                             reason + "); using the built-in settings document\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace tonvane
