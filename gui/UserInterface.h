#pragma once
// The display profile: the "theming" object of the settings document, which shapes what
// the user sees (titles, About texts, labels, display switches and the code mapping).

#include "service/settings/CloudSettings.h"
#include "service/settings/SettingsSource.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

namespace tonvane {

// A default-constructed record is the empty profile. Strings hold UTF-8 text.
struct UserInterface {
    std::string EE;                // label before the synchronisation words of report lines
    std::string about;
    std::string about1;
    std::string about2;
    std::string rights;            // rights holder in the About footer
    std::string appTitle;
    std::string eventEngineLabel;  // title of the event-engine insertion page
    bool useCodeMapping = false;
    bool displayProcessing = false;
    bool showDetailsInTitleBar = false;
    bool codeSelectionDropDown = false;
    std::vector<std::string> codeMapping;  // entry i names the i-th code of codeIdRange

    bool operator==(const UserInterface& other) const;
    bool operator!=(const UserInterface& other) const { return !(*this == other); }
};

// Reads the "theming" object of a settings document. Returns false, naming the reason in
// error, when the body is not a JSON object. A missing or non-object "theming" gives the
// empty profile; a key that is missing or of another type leaves its field at the default.
bool ParseUserInterface(const QByteArray& body, UserInterface& profile,
                        QString* error = nullptr);

// The profile of the built-in settings document.
UserInterface BuiltInUserInterface();

// Fetches the settings document once more and reads its display profile, over QtNetwork
// (4000 ms transfer time-out, 10 s in all, body at most 1 MiB, https with verification).
// Blocks the calling thread, which needs no event loop of its own but a live
// QCoreApplication. Every failure (no response, a status other than 200, a body that is
// not a JSON object, a plain http address) gives the built-in profile and one line on
// standard error. The address comes from the environment, as for the settings record, so
// the settings record itself is not needed to find it.
UserInterface FetchUserInterface(const CloudSettings& settings);
UserInterface FetchUserInterface(const CloudSettings& settings, const SettingsSource& source);

}  // namespace tonvane
