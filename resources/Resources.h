#pragma once
// The program's compiled-in resources (the built-in settings document and the images).
// They live in a static library, so the linker keeps them only when something
// refers to them: call RegisterResources() before the first ":/" path is opened.

namespace tonvane {

// Registers the resource bundle with Qt. Safe to call more than once and from any thread.
void RegisterResources();

}  // namespace tonvane
