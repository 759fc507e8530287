#include "gui/main/InputDevices.h"

#include "service/audio/Persist.h"

#include <QAudioDeviceInfo>

#include <algorithm>
#include <atomic>
#include <set>

namespace tonvane {

namespace {

// The devices of that kind that can be opened. A sound system also lists devices it
// cannot open in any format (plug-ins with no server or hardware behind them); a run on
// one of them could only fail. A device refused while the sound server is busy for a
// moment is asked again before it is left out.
QStringList SystemDevices(QAudio::Mode mode) {
    std::vector<QAudioDeviceInfo> pending;
    for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(mode))
        pending.push_back(device);
    QStringList names;
    const std::atomic<bool> never{false};
    Persist([&] {
        pending.erase(std::remove_if(pending.begin(), pending.end(),
                                     [&](const QAudioDeviceInfo& device) {
                                         if (!device.isFormatSupported(device.preferredFormat()))
                                             return false;
                                         names << device.deviceName();
                                         return true;
                                     }),
                      pending.end());
        return pending.empty();
    }, never);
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

void SetInputDeviceLister(std::function<QStringList()> lister) {
    Lister() = std::move(lister);
}

}  // namespace tonvane
