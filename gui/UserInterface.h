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

// Reads the "theming" object of a settings document. Returns false, leaving profile as it
// was and naming the reason in plain words in error, only when the body is not a JSON
// object: such a document is refused as a whole. Inside "theming" a mistake costs only the
// value it names, which keeps its default (a text that is no string is empty, a switch that
// is not true or false is off, a mapping that is no array is empty, and a mapping entry
// that is no string is an empty text in its place); mistakes then says, in plain words
// naming the member, what was wrong and what was taken instead, one entry per member. A
// "theming" that is no object gives the empty profile and one such entry. Without
// "theming" the profile is the empty one; a missing key leaves its field at the default.
bool ParseUserInterface(const QByteArray& body, UserInterface& profile,
                        QString* error = nullptr, std::vector<std::string>* mistakes = nullptr);

// The profile of the built-in settings document.
UserInterface BuiltInUserInterface();

}  // namespace tonvane
