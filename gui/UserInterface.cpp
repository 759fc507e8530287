/*
 * Parses the "theming" object of a settings document into a UserInterface display profile, and
 * builds the profile of the built-in settings document. ParseUserInterface refuses only a body
 * that is not a JSON object. Inside "theming", a member of the wrong type keeps its default and is
 * noted as a plain-language mistake. Text members and switches are read through small tables that
 * pair a key with a field pointer. The result is built in a local record and handed to the caller
 * only at the end, so a refused body leaves the caller's profile and mistakes untouched.
 */
#include "gui/UserInterface.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <string>
#include <utility>

namespace tonvane {

// Compares every field one by one. A field added to UserInterface has to be added here as well, or
// two profiles that differ only in that field compare equal.
bool UserInterface::operator==(const UserInterface& o) const {
    return EE == o.EE && about == o.about && about1 == o.about1 && about2 == o.about2 &&
           rights == o.rights && appTitle == o.appTitle &&
           eventEngineLabel == o.eventEngineLabel && useCodeMapping == o.useCodeMapping &&
           displayProcessing == o.displayProcessing &&
           showDetailsInTitleBar == o.showDetailsInTitleBar &&
           codeSelectionDropDown == o.codeSelectionDropDown && codeMapping == o.codeMapping;
}

namespace {

// A mistake in "theming" costs only the value it names, which then keeps its default.
std::string Mistake(const char* key, const char* expected, const std::string& taken) {
    // For example, Mistake("useCodeMapping", "true or false", "it is taken as false") gives:
    // "theming" member "useCodeMapping" must be true or false; it is taken as false.
    return std::string("\"theming\" member \"") + key + "\" must be " + expected + "; " + taken;
}

}  // namespace

bool ParseUserInterface(const QByteArray& body, UserInterface& profile, QString* error,
                        std::vector<std::string>* mistakes) {
    // Returns false, so that each refusal below is a single return statement; error is filled only
    // when the caller passed one.
    const auto refuse = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // fromJson gives a null document on a syntax error; the message then quotes Qt's error text
    // and the byte offset of the error.
    if (document.isNull())
        return refuse(QStringLiteral("the document is not JSON (%1 at byte %2)")
                          .arg(parseError.errorString())
                          .arg(parseError.offset));
    if (!document.isObject()) return refuse(QStringLiteral("the document is not a JSON object"));

    std::vector<std::string> found;
    // Without "theming" every field keeps its default: the empty profile.
    const QJsonValue themingValue = document.object().value(QLatin1String("theming"));
    // A "theming" that is present but not an object yields this one mistake. toObject then gives
    // an empty object, so every lookup below is undefined and the profile stays empty.
    if (!themingValue.isUndefined() && !themingValue.isObject())
        found.push_back(
            "member \"theming\" must be an object; no title, About text, switch or code "
            "mapping is taken from it");
    const QJsonObject theming = themingValue.toObject();

    // A key that is present must have its type; null is neither a text nor a switch.
    UserInterface p;
    // Each entry points into the local record p, so writing through field fills p and not the
    // caller's profile.
    const struct {
        const char* key;
        std::string* field;
    } texts[] = {{"EE", &p.EE},           {"appTitle", &p.appTitle}, {"about", &p.about},
                 {"about1", &p.about1},   {"about2", &p.about2},     {"rights", &p.rights},
                 {"eventEngineLabel", &p.eventEngineLabel}};
    for (const auto& t : texts) {
        const QJsonValue v = theming.value(QLatin1String(t.key));
        // A missing key is not a mistake; its field keeps the default.
        if (v.isUndefined()) continue;
        // A null or a number also fails isString, so it is recorded as a mistake and the text
        // stays empty.
        if (v.isString())
            *t.field = v.toString().toStdString();
        else
            found.push_back(Mistake(t.key, "a string", "it is taken as empty"));
    }
    const struct {
        const char* key;
        bool* field;
    } flags[] = {{"useCodeMapping", &p.useCodeMapping},
                 {"displayProcessing", &p.displayProcessing},
                 {"showDetailsInTitleBar", &p.showDetailsInTitleBar},
                 {"codeSelectionDropDown", &p.codeSelectionDropDown}};
    for (const auto& f : flags) {
        const QJsonValue v = theming.value(QLatin1String(f.key));
        if (v.isUndefined()) continue;
        // Only JSON true or false count: 0, 1 or the string "true" are mistakes and leave the
        // switch off.
        if (v.isBool())
            *f.field = v.toBool();
        else
            found.push_back(Mistake(f.key, "true or false", "it is taken as false"));
    }
    const char* const kStrings = "an array of strings";
    const QJsonValue mapping = theming.value(QLatin1String("codeMapping"));
    if (mapping.isArray()) {
        // An entry that is no string reads as an empty text in its place, so the entries
        // after it still name the codes they stand beside.
        std::string emptied;
        int position = 0;
        for (const QJsonValue entry : mapping.toArray()) {
            ++position;
            // position is 1-based and counts every entry. Non-string entries 2 and 5 give "2, 5"
            // and the text "entries 2, 5 are taken as empty". toString of a non-string yields an
            // empty string, so the entry still keeps its slot.
            if (!entry.isString())
                emptied += (emptied.empty() ? "" : ", ") + std::to_string(position);
            p.codeMapping.push_back(entry.toString().toStdString());
        }
        if (!emptied.empty()) {
            // A list without a comma names a single entry, which picks the singular wording.
            const bool one = emptied.find(',') == std::string::npos;
            found.push_back(Mistake("codeMapping", kStrings,
                                    (one ? "entry " : "entries ") + emptied +
                                        (one ? " is" : " are") + " taken as empty"));
        }
    } else if (!mapping.isUndefined()) {
        found.push_back(Mistake("codeMapping", kStrings, "it is taken as empty"));
    }
    // This is the only place profile and mistakes are written, so both are assigned together and
    // only on success.
    profile = std::move(p);
    if (mistakes) *mistakes = std::move(found);
    return true;
}

// If the built-in document fails to parse, the reason goes to stderr and the empty profile is
// returned. Mistakes inside its "theming" are not collected.
UserInterface BuiltInUserInterface() {
    UserInterface profile;
    QString error;
    if (!ParseUserInterface(QByteArray::fromStdString(BuiltInSettingsDocument()), profile,
                            &error)) {
        std::fprintf(stderr, "tonvane: the built-in settings document is unreadable (%s)\n",
                     error.toLocal8Bit().constData());
    }
    return profile;
}

}  // namespace tonvane
