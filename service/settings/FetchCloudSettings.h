#pragma once
// Start-up fetch of the settings record. The processing controller's own fetch calls
// this; it blocks its thread for the length of the request (at most 10 s).

#include "service/settings/CloudSettings.h"
#include "service/settings/SettingsSource.h"

namespace tonvane {

// The settings record from the document that the environment names, or from the built-in
// document when no address is set or the fetch fails (no response, a status other than
// 200, a body that is not JSON or has a member of the wrong type, a plain http address).
// A failure writes one line to standard error. Never throws for bad input.
CloudSettings FetchCloudSettings();
CloudSettings FetchCloudSettings(const SettingsSource& source);

// The record of the built-in document.
CloudSettings BuiltInCloudSettings();

}  // namespace tonvane
