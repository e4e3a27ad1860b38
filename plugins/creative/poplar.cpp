// QV-Poplar: the turntable scratch through its scrub descriptor, whose Scrub
// fader is a parameter like the module's own controls.
#include "kiv/entry.h"
#include "qv/ladspa_effect.h"
#include "qv_poplar/qv_poplar.h"

class QVPoplar final : public qv::LadspaEffect {
public:
    QVPoplar()
        : LadspaEffect(&qv_poplar_scrub_descriptor, kPoplarModuleId, "QV-Poplar", kiv::vst::fourCC("QVpo"),
                       {
                           {.id = "scrub", .name = "Scrub", .decimals = 2},
                           {.id = "travel_s", .name = "Travel", .decimals = 2},
                           {.id = "release_ms", .name = "Release", .decimals = 0},
                           {.id = "smooth_ms", .name = "Smooth"},
                       }) {}
};

KIV_PLUGIN_ENTRY(QVPoplar)
