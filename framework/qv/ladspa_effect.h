// qv::LadspaEffect runs one LADSPA-layout module as a plug-in through a
// qv::ModuleHost: the module's non-hidden control inputs become host
// parameters, every block refreshes the module's controls from them, runs it
// on the first two audio channels and softly limits the output above full
// scale. A registered gain-reduction meter adds the read-only `gr_meter`
// parameter and the host bypass.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kiv/plugin.h"
#include "qv/ladspa_abi.h"
#include "qv/module_host.h"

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

// 1 + tanh(x - 1) above 1, -1 - tanh(-1 - x) below -1, unchanged between;
// any NaN becomes the positive quiet NaN, so that its bits are the same on
// every target.
void softLimit(float* samples, int frames);

// The gain-reduction meter of an adapter plug-in: its parameter, the
// module's reader, and the ballistics between blocks.
struct GrMeter {
    GainReductionFn read = nullptr;  // null: no meter
    int32_t param = -1;
    int32_t muteParam = -1;  // a control that forces the meter to 0 while on
    float maximum = 24.0f;
    float level = 0.0f;     // dB, falling at most 30 dB per second
    float timer = 0.0f;     // seconds since the host was last told
    float lastSent = 0.0f;  // the value the host was last told
    // toNormalized(normalisedOf), valid once a value was shown.
    float normalisedOf = 0.0f;
    float normalised = 0.0f;
    bool normalisedValid = false;
};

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

    // Adds the `gr_meter` parameter (see register_gr_meter).
    void addGainReductionMeter(GainReductionFn gainReduction, const char* muteId, float maximum);

    // The hosted module and the meter, for inspection.
    const ModuleHost& host() const { return module; }
    const GrMeter& grMeter() const { return meter; }

    std::atomic<bool> bypassed{false};  // set by the host's control thread, read by process
    // One entry per control input of the module, in port order.
    std::vector<std::string> portIds;
    std::vector<int32_t> paramIndex;  // -1: hidden, runs at its fixed value
    std::vector<float> fixedValues;
    std::vector<float> valueOffsets;  // a choice k drives its control with lower bound + k

private:
    void refreshControls(uint32_t stores);
    void resetMeter();
    void updateMeter(int frames);
    void setMeterCell(float shown);

    ModuleHost module;
    double instanceRate = 0.0;
    // The cells' store count at the last refresh of the controls; valid
    // only while controlsCurrent (cleared by reset).
    uint32_t refreshedAt = 0;
    bool controlsCurrent = false;
    GrMeter meter;
};

// Adds the `gr_meter` parameter as the last parameter and connects it to the
// module's gain-reduction reader. With a mute id, the control of that id
// forces the meter to 0 while its plain value is 0.5 or more.
void register_gr_meter(LadspaEffect& plugin, GainReductionFn gainReduction, const char* muteId, float maximum);

}  // namespace qv
