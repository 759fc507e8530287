#pragma once
// The settings document at start-up: its text, fetched once from the address the
// environment names, and the record of the document built into the program.

#include "service/settings/CloudSettings.h"
#include "service/settings/SettingsSource.h"

#include <string>

namespace tonvane {

// Fetches the text of the document at source.url once: https only, with the peer's
// certificate and host name verified, at most kSettingsFetchTimeoutMs in all and
// kMaxSettingsDocumentBytes of body. False, with what was wrong in plain words in problem
// ("status 404", "no answer within 10 s", "certificate not trusted"), when no document
// came. Blocks its thread for the length of the request; never throws for bad input.
bool FetchSettingsDocument(const SettingsSource& source, std::string& document,
                           std::string& problem);

// The record of the built-in document.
CloudSettings BuiltInCloudSettings();

}  // namespace tonvane
