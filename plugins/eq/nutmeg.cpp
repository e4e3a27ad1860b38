// QV-Nutmeg: the low-frequency focus module as a plug-in.
#include "kiv/entry.h"
#include "qv/ladspa_effect.h"
#include "qv_nutmeg/qv_nutmeg.h"

class QVNutmeg final : public qv::LadspaEffect {
public:
    // Three specs given by id and name only; every other field of each stays at its default.
    QVNutmeg()
        : LadspaEffect(&qv_nutmeg_descriptor, kNutmegModuleId, "QV-Nutmeg", kiv::vst::fourCC("QVnu"),
                       {{"crossover_hz", "Crossover"}, {"bass_db", "Bass"}, {"mono_bass", "Mono Bass"}}) {}
};

KIV_PLUGIN_ENTRY(QVNutmeg)
