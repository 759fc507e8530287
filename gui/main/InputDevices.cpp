#include "gui/main/InputDevices.h"

#include <QAudioDeviceInfo>

#include <set>

namespace tonvane {

namespace {

QStringList SystemInputDevices() {
    QStringList names;
    for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(QAudio::AudioInput))
        names << device.deviceName();
    return names;
}

std::function<QStringList()>& Lister() {
    static std::function<QStringList()> lister;
    return lister;
}

}  // namespace

std::vector<QString> InputDeviceNames() {
    const QStringList raw = Lister() ? Lister()() : SystemInputDevices();
    std::set<QString> names;
    for (const QString& name : raw)
        if (!name.isEmpty()) names.insert(name);
    return {names.begin(), names.end()};
}

void SetInputDeviceLister(std::function<QStringList()> lister) { Lister() = std::move(lister); }

}  // namespace tonvane
