// qv::LadspaEffect runs one LADSPA-layout module as a plug-in: the module's
// non-hidden control inputs become host parameters, every block refreshes the
// module's controls from them, runs it on the first two audio channels and
// softly limits the output above full scale. A registered gain-reduction
// meter adds the read-only `gr_meter` parameter and the host bypass.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kiv/plugin.h"
#include "qv/ladspa_abi.h"

namespace qv {

// A plug-in's refinement of one control port, matched by the port's final id.
struct ParamSpec {
    const char* id = nullptr;
    const char* name = nullptr;             // replaces the parsed display name
    std::vector<std::string> choices = {};  // non-empty: a Choice parameter
    int32_t decimals = -1;                  // negative keeps the adapter's choice
    bool hidden = false;                    // no parameter; the port runs at its default
    float defaultValue = std::numeric_limits<float>::quiet_NaN();  // NaN keeps the port's default
};

// The module's gain reduction in dB, positive for reduction.
using GainReductionFn = float (*)(ladspa::Handle instance);

// Splits a port name "Name (unit)" into display name and unit, and builds the
// parameter id from the whole name.
void parsePortName(const char* portName, std::string& name, std::string& unit, std::string& id);

// The value a range hint's default bits select.
float portDefault(const ladspa::RangeHint& hint);

// The unsigned rate handed to a module's instantiate: the host's rate rounded,
// 0 for a rate that is not positive, and held within the type's range so that
// no conversion overflows.
unsigned long moduleSampleRate(double sampleRate);

// 1 + tanh(x - 1) above 1, -1 - tanh(-1 - x) below -1, unchanged between.
void softLimit(float* samples, int frames);

class LadspaEffect : public kiv::Plugin {
public:
    LadspaEffect(ladspa::DescriptorGetter getter, unsigned long moduleId, const char* effectName,
                 int32_t vstUniqueId, const std::vector<ParamSpec>& specs);
    ~LadspaEffect() override;

    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override;
    bool canBypass() override;
    void setBypass(bool bypass) override;
    void process(kiv::ProcessContext& context) override;

    void resetMeter();
    void updateMeter(int frames);

    const ladspa::Descriptor* descriptor = nullptr;
    ladspa::Handle instance = nullptr;
    double instanceRate = 0.0;
    std::vector<unsigned long> audioInPorts;
    std::vector<unsigned long> audioOutPorts;
    std::vector<unsigned long> controlInPorts;
    std::vector<unsigned long> controlOutPorts;
    std::vector<float> controlValues;
    std::vector<float> controlOutValues;
    std::vector<std::string> portIds;
    std::vector<int32_t> paramIndex;
    std::vector<float> fixedValues;
    std::vector<float> valueOffsets;

    GainReductionFn meterCallback = nullptr;
    std::atomic<bool> bypassed{false};  // set by the host's control thread, read by process
    int32_t meterParam = -1;
    int32_t meterMuteParam = -1;
    float meterMax = 24.0f;
    float meterLevel = 0.0f;
    float meterTimer = 0.0f;
    float meterLastSent = 0.0f;

private:
    void refreshControls();
    void setMeterCell(float shown);
};

// Adds the `gr_meter` parameter as the last parameter and connects it to the
// module's gain-reduction reader. With a mute id, the control of that id
// forces the meter to 0 while its plain value is 0.5 or more.
void register_gr_meter(LadspaEffect& plugin, GainReductionFn gainReduction, const char* muteId, float maximum);

}  // namespace qv
