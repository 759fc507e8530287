#include "gui/main/InputDevices.h"

#include <QAudioDeviceInfo>

#include <set>

namespace tonvane {

namespace {

QStringList SystemDevices(QAudio::Mode mode) {
    QStringList names;
    for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(mode)) {
        // A sound system also lists input devices that it cannot open in any format
        // (plug-ins with no server behind them); a run from one of them could only fail.
        if (mode == QAudio::AudioInput && !device.isFormatSupported(device.preferredFormat()))
            continue;
        names << device.deviceName();
    }
    return names;
}

std::vector<QString> UniqueNames(const QStringList& raw) {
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
    return UniqueNames(Lister() ? Lister()() : SystemDevices(QAudio::AudioInput));
}

std::vector<QString> OutputDeviceNames() { return UniqueNames(SystemDevices(QAudio::AudioOutput)); }

void SetInputDeviceLister(std::function<QStringList()> lister) { Lister() = std::move(lister); }

}  // namespace tonvane
