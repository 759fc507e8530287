#include "resources/Resources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE names a global function, so it has to be used outside any namespace.
static void InitTonvaneResourceBundle() { Q_INIT_RESOURCE(tonvane); }

namespace tonvane {

void RegisterResources() {
    static std::once_flag once;
    std::call_once(once, InitTonvaneResourceBundle);
}

}  // namespace tonvane
