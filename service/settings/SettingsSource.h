#pragma once
// Where the settings document comes from. Its two readers (the settings record here, the
// display profile in the window code) read the same text.
//
// TONVANE_SETTINGS_URL names the document (https only); TONVANE_SETTINGS_CA may name a
// PEM file of CA certificates trusted besides the system's. With no address, or when the
// fetched document is refused, both readers read the settings document built into the
// program.

#include <cstddef>
#include <string>

namespace tonvane {

struct SettingsSource {
    std::string url;     // empty: the built-in document
    std::string caFile;  // extra trusted CA certificates (PEM); empty for none
};

// Time limit and body cap of the settings fetch.
constexpr int kSettingsFetchTimeoutMs = 10000;
constexpr std::size_t kMaxSettingsDocumentBytes = 1u << 20;

// Reads TONVANE_SETTINGS_URL and TONVANE_SETTINGS_CA.
SettingsSource SettingsSourceFromEnvironment();

// True for an absolute https:// address (the scheme in any case).
bool IsHttpsUrl(const std::string& url);

// The settings document compiled into the program.
std::string BuiltInSettingsDocument();

// The CA certificates (PEM text) of a source's CA file, read only from a regular file of
// at most kMaxCaFileBytes: a named pipe would block the read, and a device could fill the
// memory. Anything else writes one line on standard error and gives nothing, so the
// system's CAs alone are trusted. An empty name gives nothing without a word.
constexpr std::size_t kMaxCaFileBytes = 1u << 20;
std::string ReadExtraCaCertificates(const std::string& caFile);

// What a start says about the document at url, in the words of its line on standard
// error: why it was refused (the built-in settings are then used), or what is amiss in a
// document that was taken. The window shows the same words.
std::string RefusedSettingsDocumentText(const std::string& url, const std::string& problem);
std::string SettingsDocumentNoticeText(const std::string& url, const std::string& notice);
// Writes one such text as a "tonvane: " line on standard error.
void ReportSettingsDocument(const std::string& text);

}  // namespace tonvane
