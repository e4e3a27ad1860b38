// QV-Rowan: the air exciter module as a plug-in, parameters as its ports give them.
#include "kiv/entry.h"
#include "qv/ladspa_effect.h"
#include "qv_quince/qv_quince.h"

class QVRowan final : public qv::LadspaEffect {
public:
    QVRowan() : LadspaEffect(&qv_quince_descriptor, kRowanModuleId, "QV-Rowan", kiv::vst::fourCC("QVro"), {}) {}
};

KIV_PLUGIN_ENTRY(QVRowan)
