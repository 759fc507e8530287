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
// devices that cannot capture in any format.
std::vector<QString> InputDeviceNames();

// The names InputDeviceNames gave last (what the main window's source menu shows, listed
// during the splash), without listing again: checking each device's format takes a while,
// which a window opening on the GUI thread cannot wait for. Lists once when nothing was
// listed yet.
std::vector<QString> ListedInputDeviceNames();

// The names of the output devices, in the same way, always from the system.
std::vector<QString> OutputDeviceNames();

// Where InputDeviceNames takes the raw list from: by default the system's devices
// (QAudioDeviceInfo). Tests give a fixed list; an empty function restores the default.
// Either forgets the names listed before.
void SetInputDeviceLister(std::function<QStringList()> lister);

}  // namespace tonvane
