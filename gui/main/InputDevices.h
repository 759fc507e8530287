#pragma once
// The sound devices a user can pick: input devices as a decoder source and as the input of
// real-time encoding, output devices as its output.

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tonvane {

// The names of the input devices, each once, in ascending order of QString's comparison
// (UTF-16 code units, case-sensitive). Empty names are left out: a sound system without a
// server lists a nameless device that cannot be opened by name. So are the system's
// devices that cannot be opened in any format; one refused while the sound server is busy
// is asked again for a moment first. Takes a while (up to a few seconds on a loaded
// machine): never on the GUI thread.
std::vector<QString> InputDeviceNames();

// The names of the output devices that can be opened, in the same way, always from the
// system.
std::vector<QString> OutputDeviceNames();

// Where InputDeviceNames takes the raw list from: by default the system's devices
// (QAudioDeviceInfo). Tests give a fixed list; an empty function restores the default.
void SetInputDeviceLister(std::function<QStringList()> lister);

}  // namespace tonvane
