#include "gui/main/InputDevices.h"

#include <QAudioDeviceInfo>

#include <mutex>
#include <optional>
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

// The names listed last; the main window lists on a thread of its own.
std::mutex gListedLock;
std::optional<std::vector<QString>> gListed;

}  // namespace

std::vector<QString> InputDeviceNames() {
    std::vector<QString> names =
        UniqueNames(Lister() ? Lister()() : SystemDevices(QAudio::AudioInput));
    std::lock_guard<std::mutex> guard(gListedLock);
    gListed = names;
    return names;
}

std::vector<QString> ListedInputDeviceNames() {
    {
        std::lock_guard<std::mutex> guard(gListedLock);
        if (gListed) return *gListed;
    }
    return InputDeviceNames();
}

std::vector<QString> OutputDeviceNames() { return UniqueNames(SystemDevices(QAudio::AudioOutput)); }

void SetInputDeviceLister(std::function<QStringList()> lister) {
    Lister() = std::move(lister);
    std::lock_guard<std::mutex> guard(gListedLock);
    gListed.reset();
}

}  // namespace tonvane
