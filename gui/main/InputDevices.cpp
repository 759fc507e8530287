/*
 * Lists input and output device names, each once, sorted and without empties; input names come
 * from a settable static lister, or else from the system's capture devices.
 */
#include "gui/main/InputDevices.h"

#include "service/audio/DeviceRoutes.h"

#include <algorithm>
#include <set>

namespace tonvane {

namespace {

// The set sorts and drops duplicates: {"b", "", "a", "b"} gives {"a", "b"}.
std::vector<QString> UniqueNames(const std::vector<QString>& raw) {
    std::set<QString> names;
    for (const QString& name : raw)
        if (!name.isEmpty()) names.insert(name);
    return {names.begin(), names.end()};
}

std::function<QStringList()>& Lister() {
    static std::function<QStringList()> lister;
    return lister;
}

}  // namespace

std::vector<QString> InputDeviceNames() {
    // An empty std::function tests false, so the system's list is used.
    if (Lister()) {
        const QStringList listed = Lister()();
        return UniqueNames({listed.begin(), listed.end()});
    }
    return UniqueNames(DeviceNames(DeviceDirection::Capture));
}

std::vector<QString> OutputDeviceNames() {
    return UniqueNames(DeviceNames(DeviceDirection::Playback));
}

void SetInputDeviceLister(std::function<QStringList()> lister) {
    Lister() = std::move(lister);
}

}  // namespace tonvane
