/*
 * Pairs each of the five families with its init and process functions, and maps an algorithm
 * number to the row of that table the engine calls.
 */
#include "cedar/cedar_engine.h"

namespace qv {

const CedarFamily cedar_families[5] = {
    {cedar_delay_init, cedar_delay_process},
    {cedar_mod_init, cedar_mod_process},
    {cedar_reverb_init, cedar_reverb_process},
    {cedar_dyn_init, cedar_dyn_process},
    {cedar_pitch_init, cedar_pitch_process},
};

int cedar_family_of(int algorithm) {
    if ((algorithm >= 5 && algorithm <= 10) || algorithm == 49) return kCedarDelay;
    if (algorithm >= 30 && algorithm <= 47) return kCedarReverb;
    if (algorithm == 4 || algorithm == 11 || algorithm == 12 || algorithm == 13 || algorithm == 14 ||
        algorithm == 20)
        return kCedarDynamics;
    if (algorithm == 28 || algorithm == 29) return kCedarPitch;
    // Every number not matched above falls here, e.g. 22 and 48.
    return kCedarModulation;
}

}  // namespace qv
