/*
 * Decides for each device name whether it is reached through the sound server or through Qt's ALSA
 * plugin, and builds the list of names to offer. ALSA's configuration shows whether a PCM
 * definition is of the pulse type. ALSA's device hints give the names Qt's ALSA plugin would list,
 * and a non-blocking open tests the rest. Both public functions query ALSA afresh on every call.
 */
#include "service/audio/DeviceRoutes.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tonvane {
namespace {

// The server's device an ALSA device of the pulse plugin leads to (empty: the default
// one); none for ALSA's other devices and names ALSA does not define.
std::optional<std::string> ServerDeviceOfAlsa(const std::string& name) {
    snd_config_t* top = nullptr;
    // This takes a reference to ALSA's current configuration, reloading it if its files changed.
    // The unref at the end releases it.
    if (snd_config_update_ref(&top) < 0) return std::nullopt;
    std::optional<std::string> device;
    snd_config_t* definition = nullptr;
    // Any definition found is a copy for this name and is deleted below.
    if (snd_config_search_definition(top, "pcm", name.c_str(), &definition) >= 0) {
        snd_config_t* field = nullptr;
        const char* text = nullptr;
        if (snd_config_search(definition, "type", &field) >= 0 &&
            snd_config_get_string(field, &text) >= 0 && std::strcmp(text, "pulse") == 0) {
            // A pulse definition without a device field leads to the server's default device,
            // shown by an empty string.
            device.emplace();
            if (snd_config_search(definition, "device", &field) >= 0 &&
                snd_config_get_string(field, &text) >= 0 && text != nullptr) {
                device = text;
            }
        }
        snd_config_delete(definition);
    }
    snd_config_unref(top);
    return device;
}

// ALSA's devices for the direction as Qt's ALSA plugin lists them: every hinted device
// with a description that is not only for the other direction, but "null"; "default"
// first when it is not hinted.
std::vector<std::string> AlsaNames(DeviceDirection direction) {
    std::vector<std::string> names;
    void** hints = nullptr;
    // Card -1 asks for the hints of every card.
    if (snd_device_name_hint(-1, "pcm", &hints) < 0) return names;
    const char* wanted = direction == DeviceDirection::Capture ? "Input" : "Output";
    for (void** hint = hints; *hint != nullptr; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        char* description = snd_device_name_get_hint(*hint, "DESC");
        char* io = snd_device_name_get_hint(*hint, "IOID");
        // A hint without IOID serves both directions. Hints without a description, and "null", are
        // skipped.
        if (name != nullptr && std::strcmp(name, "null") != 0 && description != nullptr &&
            (io == nullptr || std::strcmp(io, wanted) == 0))
            names.emplace_back(name);
        std::free(name);
        std::free(description);
        std::free(io);
    }
    snd_device_name_free_hint(hints);
    // "default" is added only when some device was listed, so an empty list stays empty.
    if (!names.empty() && std::find(names.begin(), names.end(), "default") == names.end())
        names.insert(names.begin(), "default");
    return names;
}

bool AlsaOpens(const std::string& name, DeviceDirection direction) {
    snd_pcm_t* pcm = nullptr;
    const snd_pcm_stream_t stream =
        direction == DeviceDirection::Capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
    // Non-blocking, so a busy device fails at once instead of waiting. It is closed again straight
    // away.
    if (snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK) < 0) return false;
    snd_pcm_close(pcm);
    return true;
}

}  // namespace

DeviceRoute RouteOf(const QString& name, DeviceDirection direction) {
    DeviceRoute route;
    const std::string text = name.toStdString();
    // Pulse definitions are checked first, so "default" or "pulse" go to the server even though
    // ALSA lists them.
    if (const std::optional<std::string> device = ServerDeviceOfAlsa(text)) {
        route.serverDevice = *device;
        return route;
    }
    const std::vector<std::string> alsa = AlsaNames(direction);
    // A name ALSA does not list is taken as the server's own device name.
    if (std::find(alsa.begin(), alsa.end(), text) == alsa.end()) {
        route.serverDevice = text;
        return route;
    }
    route.server = false;
    const QAudio::Mode mode =
        direction == DeviceDirection::Capture ? QAudio::AudioInput : QAudio::AudioOutput;
    // When no ALSA device of Qt matches, alsaDevice stays null.
    for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(mode)) {
        if (device.realm() == QLatin1String("alsa") && device.deviceName() == name) {
            route.alsaDevice = device;
            break;
        }
    }
    return route;
}

std::vector<QString> DeviceNames(DeviceDirection direction) {
    std::vector<QString> names;
    // When the server gives no list, ALSA's names that lead to it are left out too.
    const std::optional<std::vector<std::string>> server = ServerDeviceNames(direction);
    if (server)
        for (const std::string& name : *server) names.push_back(QString::fromStdString(name));
    for (const std::string& name : AlsaNames(direction)) {
        const bool toServer = ServerDeviceOfAlsa(name).has_value();
        if (toServer ? server.has_value() : AlsaOpens(name, direction))
            names.push_back(QString::fromStdString(name));
    }
    return names;
}

}  // namespace tonvane
