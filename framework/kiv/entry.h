// Each deliverable names its plug-in class once with KIV_PLUGIN_ENTRY; the
// framework's VSTPluginMain (entry.cpp) creates it through this factory.
#pragma once

#include "kiv/plugin.h"

namespace kiv {
Plugin* createPluginInstance();
}

#define KIV_PLUGIN_ENTRY(ClassName) \
    kiv::Plugin* kiv::createPluginInstance() { return new ClassName(); }
