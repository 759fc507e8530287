#pragma once
// The sound devices a user can pick: input devices as a decoder source and as the input of
// real-time encoding, output devices as its output.

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tonvane {

// The names of the input devices, each once, in ascending order of QString's comparison
// (UTF-16 code units, case-sensitive). Empty names are left out. The sound server's
// devices come from the server at each call, so one added after a restart of the server
// is offered; ALSA's devices that cannot be opened are left out (see DeviceNames in
// service/audio/DeviceRoutes.h). Takes a while on a loaded machine: never on the GUI
// thread.
std::vector<QString> InputDeviceNames();

// The names of the output devices that can be opened, in the same way, always from the
// system.
std::vector<QString> OutputDeviceNames();

// Where InputDeviceNames takes the raw list from: by default the system's devices.
// Tests give a fixed list; an empty function restores the default.
void SetInputDeviceLister(std::function<QStringList()> lister);

}  // namespace tonvane
