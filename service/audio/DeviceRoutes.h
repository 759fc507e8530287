#pragma once
// Where a device name leads, and the names a user can pick. Besides the sound server's
// own devices, ALSA's devices are offered, and some of them ("default" while the server
// runs, "pulse") are the server again: ALSA's pulse plugin, which plays to or records from
// the device its definition names, or else the server's default one. Those are reached
// through the server directly: Qt's ALSA plugin cannot be trusted with them (when the
// server goes away or stalls, its recovery blocks for good or aborts the process).

#include "service/audio/SoundServer.h"

#include <QAudioDeviceInfo>
#include <QString>

#include <string>
#include <vector>

namespace tonvane {

struct DeviceRoute {
    // Through the server (serverDevice: its device, empty for its default one), or through
    // Qt's ALSA plugin (alsaDevice; null when ALSA has no device of that name).
    bool server = true;
    std::string serverDevice;
    QAudioDeviceInfo alsaDevice;
};

// The route of a device name: ALSA's devices that lead to the server, and any name ALSA
// does not list, go to the server; ALSA's other devices to Qt's ALSA plugin.
DeviceRoute RouteOf(const QString& name, DeviceDirection direction);

// The names of the devices that can be opened now: the server's (asked at each call, so a
// device added after a restart of the server is offered), ALSA's devices that lead to the
// server while it answers, and ALSA's other devices that open. Only the server, which may
// be busy for a moment, is asked again; a device ALSA cannot open is left out at once.
std::vector<QString> DeviceNames(DeviceDirection direction);

}  // namespace tonvane
