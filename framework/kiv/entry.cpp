// The one exported symbol of every deliverable.
#include "kiv/entry.h"

extern "C" __attribute__((visibility("default"))) kiv::vst::Effect* VSTPluginMain(kiv::vst::HostCallback host) {
    return kiv::createEffect(host, &kiv::createPluginInstance);
}

// The statically linked C++ runtime allocates its emergency exception pool
// (about 71 KB) when the library loads and never frees it, so every load and
// unload by a scanning host would leak one. Release it when the library unloads;
// this copy of the runtime belongs to this library alone.
namespace __gnu_cxx {
void __freeres() noexcept;
}

__attribute__((destructor)) static void releaseRuntimePool() { __gnu_cxx::__freeres(); }
