/*
 * Builds the record of the built-in settings document, and fetches a settings document's text over
 * https through http::Get. A failure to answer, or any status other than 200, becomes a problem
 * string. The text is handed back exactly as it came, without parsing.
 */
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

bool FetchSettingsDocument(const SettingsSource& source, std::string& document,
                           std::string& problem) {
    if (!IsHttpsUrl(source.url)) {
        problem = "only https:// addresses are used";
        return false;
    }
    const http::Response r =
        http::Get(http::Url{source.url}, http::Timeout{kSettingsFetchTimeoutMs},
                  http::ExtraCa{ReadExtraCaCertificates(source.caFile)},
                  http::MaxBody{kMaxSettingsDocumentBytes});
    // Status 0 means no exchange finished, and Get then holds the reason in error.
    if (r.status_code == 0) {
        problem = r.error;
        return false;
    }
    if (r.status_code != 200) {
        problem = "status " + std::to_string(r.status_code);
        return false;
    }
    document = r.text;
    return true;
}

}  // namespace tonvane
