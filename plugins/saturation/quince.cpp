// QV-Quince: the saturator module as a plug-in, parameters as its ports give them.
#include "kiv/entry.h"
#include "qv/ladspa_effect.h"
#include "qv_quince/qv_quince.h"

class QVQuince final : public qv::LadspaEffect {
public:
    QVQuince() : LadspaEffect(&qv_quince_descriptor, kQuinceModuleId, "QV-Quince", kiv::vst::fourCC("QVqu"), {}) {}
};

KIV_PLUGIN_ENTRY(QVQuince)
