#include "gui/UserInterface.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <utility>

namespace tonvane {

bool UserInterface::operator==(const UserInterface& o) const {
    return EE == o.EE && about == o.about && about1 == o.about1 && about2 == o.about2 &&
           rights == o.rights && appTitle == o.appTitle &&
           eventEngineLabel == o.eventEngineLabel && useCodeMapping == o.useCodeMapping &&
           displayProcessing == o.displayProcessing &&
           showDetailsInTitleBar == o.showDetailsInTitleBar &&
           codeSelectionDropDown == o.codeSelectionDropDown && codeMapping == o.codeMapping;
}

namespace {

QString WrongType(const char* key, const char* expected) {
    return QStringLiteral("member \"%1\" must be %2")
        .arg(QLatin1String(key), QLatin1String(expected));
}

}  // namespace

bool ParseUserInterface(const QByteArray& body, UserInterface& profile, QString* error) {
    const auto refuse = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (document.isNull())
        return refuse(QStringLiteral("the document is not JSON (%1 at byte %2)")
                          .arg(parseError.errorString())
                          .arg(parseError.offset));
    if (!document.isObject()) return refuse(QStringLiteral("the document is not a JSON object"));
    // Without "theming" every field keeps its default: the empty profile.
    const QJsonValue themingValue = document.object().value(QLatin1String("theming"));
    if (!themingValue.isUndefined() && !themingValue.isObject())
        return refuse(WrongType("theming", "an object"));
    const QJsonObject theming = themingValue.toObject();

    // A key that is present must have its type; null is neither a text nor a switch.
    UserInterface p;
    const struct {
        const char* key;
        std::string* field;
    } texts[] = {{"EE", &p.EE},           {"appTitle", &p.appTitle}, {"about", &p.about},
                 {"about1", &p.about1},   {"about2", &p.about2},     {"rights", &p.rights},
                 {"eventEngineLabel", &p.eventEngineLabel}};
    for (const auto& t : texts) {
        const QJsonValue v = theming.value(QLatin1String(t.key));
        if (v.isUndefined()) continue;
        if (!v.isString()) return refuse(WrongType(t.key, "a string"));
        *t.field = v.toString().toStdString();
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
        if (!v.isBool()) return refuse(WrongType(f.key, "true or false"));
        *f.field = v.toBool();
    }
    const QJsonValue mapping = theming.value(QLatin1String("codeMapping"));
    if (!mapping.isUndefined()) {
        if (!mapping.isArray()) return refuse(WrongType("codeMapping", "an array of strings"));
        for (const QJsonValue entry : mapping.toArray()) {
            if (!entry.isString()) return refuse(WrongType("codeMapping", "an array of strings"));
            p.codeMapping.push_back(entry.toString().toStdString());
        }
    }
    profile = std::move(p);
    return true;
}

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
