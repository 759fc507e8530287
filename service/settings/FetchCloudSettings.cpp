#include "service/settings/FetchCloudSettings.h"

#include "service/settings/HttpGet.h"

#include <cstdio>

namespace tonvane {

CloudSettings BuiltInCloudSettings() {
    CloudSettings settings;
    std::string error;
    if (!ParseCloudSettings(BuiltInSettingsDocument(), settings, &error)) {
        // Only a broken build gets here; the empty record is all there is.
        std::fprintf(stderr, "tonvane: the built-in settings document is unreadable (%s)\n",
                     error.c_str());
    }
    return settings;
}

CloudSettings FetchCloudSettings() { return FetchCloudSettings(SettingsSourceFromEnvironment()); }

CloudSettings FetchCloudSettings(const SettingsSource& source) {
    if (source.url.empty()) return BuiltInCloudSettings();

    std::string failure;
    if (!IsHttpsUrl(source.url)) {
        failure = "only https:// addresses are accepted";
    } else {
        const http::Response r =
            http::Get(http::Url{source.url}, http::Timeout{kSettingsFetchTimeoutMs},
                      http::ExtraCa{ReadExtraCaCertificates(source.caFile)},
                      http::MaxBody{kMaxSettingsDocumentBytes});
        if (r.status_code == 0) {
            failure = r.error;
        } else if (r.status_code != 200) {
            failure = "HTTP status " + std::to_string(r.status_code);
        } else {
            CloudSettings settings;
            if (ParseCloudSettings(r.text, settings, &failure)) return settings;
        }
    }
    ReportSettingsFetchFailure("settings", source.url, failure);
    return BuiltInCloudSettings();
}

}  // namespace tonvane
