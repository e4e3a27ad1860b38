// QV-Cedar: 52-algorithm multi-effect; the signal path is CedarEngine. The
// glue maps the ten generic knobs onto the selected algorithm's parameters
// and moves them to their centre when the host changes Type on the audio
// thread while processing runs, so the new algorithm starts from its defaults.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cedar/cedar_engine.h"
#include "kiv/direct_plugin.h"
#include "kiv/entry.h"

namespace {

using namespace qv;

constexpr auto kContinuous = kiv::ParamKind::Continuous;
constexpr auto kInteger = kiv::ParamKind::Integer;
constexpr auto kToggle = kiv::ParamKind::Toggle;

enum : int { kType, kEffect, kWet, kDirect, kLink, kManual, kP1, kP10 = kP1 + 9, kParamCount };

const kiv::ParamRow kParameters[] = {
    // id, name, kind, min, max, default, unit, decimals, logarithmic (Type is added as a choice)
    {"on", "Effect", kToggle, 0, 1, 1, "", 2, false},
    {"wet", "Wet", kInteger, 0, 100, 20, "%", 0, false},
    {"direct", "Direct", kToggle, 0, 1, 0, "", 2, false},
    {"link", "Stereo Link", kToggle, 0, 1, 0, "", 2, false},
    {"manual", "Manual", kToggle, 0, 1, 0, "", 2, false},
    {"p1", "P1", kContinuous, 0, 100, 50, "", 0, false},
    {"p2", "P2", kContinuous, 0, 100, 50, "", 0, false},
    {"p3", "P3", kContinuous, 0, 100, 50, "", 0, false},
    {"p4", "P4", kContinuous, 0, 100, 50, "", 0, false},
    {"p5", "P5", kContinuous, 0, 100, 50, "", 0, false},
    {"p6", "P6", kContinuous, 0, 100, 50, "", 0, false},
    {"p7", "P7", kContinuous, 0, 100, 50, "", 0, false},
    {"p8", "P8", kContinuous, 0, 100, 50, "", 0, false},
    {"p9", "P9", kContinuous, 0, 100, 50, "", 0, false},
    {"p10", "P10", kContinuous, 0, 100, 50, "", 0, false},
};
static_assert(std::size(kParameters) == kParamCount - 1);

std::vector<std::string> typeChoices() {
    std::vector<std::string> names;
    for (const std::uint8_t a : cedar_type_order) names.emplace_back(cedar_algorithms[a].name);
    return names;
}

// The knob's centre gives the default, its ends the table's min and max, each
// half linear; halves round away from zero.
int knobValue(const CedarAlgorithmParam& p, float knob) {
    const float l = (knob - 50.0f) / 50.0f;
    const float span = l < 0.0f ? static_cast<float>(p.def - p.min) : static_cast<float>(p.max - p.def);
    return static_cast<int>(std::round(static_cast<float>(p.def) + l * span));
}

// The platform's numeric identity of the calling thread, never 0 for a live
// thread; 0 means "none yet".
std::uintptr_t currentThread() { return static_cast<std::uintptr_t>(pthread_self()); }

}  // namespace

class QVCedar final : public kiv::Plugin {
public:
    QVCedar() {
        effectName = "QV-Cedar";
        uniqueId = kiv::vst::fourCC("QVce");
        version = 1000;
        tailSize = 0;
        addParameter(kiv::makeChoiceParameter("type", "Type", typeChoices(), cedar_type_index_of(31)));
        kiv::addParameters(*this, kParameters);
        if (numParameters() != kParamCount) kiv::warn("QVCedar: parameter count mismatch");
    }
    ~QVCedar() override { cedar_engine_free(engine); }

    void prepare(double rate, int) override {
        if (engine != nullptr && rate == engineRate) return;
        cedar_engine_free(engine);
        engineRate = rate;
        engine = cedar_engine_create(std::lround(rate));
    }

    void reset() override {
        pendingType.store(-1, std::memory_order_relaxed);
        lastType = typeChoice();
        // Every line and state from zero, as a new engine, but in place: the
        // block driver may run this on the audio thread, where nothing is allocated.
        cedar_engine_reset(engine);
    }

    void process(kiv::ProcessContext& context) override {
        audioThread.store(currentThread(), std::memory_order_relaxed);
        processingStarted.store(1, std::memory_order_release);
        programChangeReset();
        if (engine == nullptr) {
            // Silence at a rate the engine refuses, in place too: a host that
            // reuses its buffers hears the same as one that does not.
            for (int c = 0; c < context.numOutputs; ++c) {
                if (context.outputs[c] != nullptr) std::fill_n(context.outputs[c], context.frames, 0.0f);
            }
            return;
        }
        if (context.numInputs < 2 || context.numOutputs < 2) return;

        // The settings follow the parameters alone (the manual counter too:
        // it moves only when the Manual cell does), so a block that finds no
        // cell stored since they were built takes them as they are.
        const std::uint32_t stores = storeCount();
        if (!settingsBuilt || stores != settingsReadAt) {
            buildSettings();
            settingsReadAt = stores;
            settingsBuilt = true;
        }
        engine->process(context.inputs[0], context.inputs[1], context.outputs[0], context.outputs[1], context.frames,
                        &settings);
    }

    void parameterChanged(int index, float plain) override {
        if (index == kType) {
            // Only the host's own change on the audio thread, once processing
            // runs, resets the knobs; an editor or a state load does not.
            const bool fromAudio = processingStarted.load(std::memory_order_acquire) == 1 &&
                                   audioThread.load(std::memory_order_relaxed) == currentThread();
            pendingType.store(fromAudio ? static_cast<std::int32_t>(std::lroundf(plain)) : -1, std::memory_order_relaxed);
        } else if (index >= kP1 && index <= kP10) {
            pendingType.store(-1, std::memory_order_relaxed);  // a knob set after Type keeps its value
        }
    }

    bool formatParameter(int index, std::string& text, float plain) override {
        if (index < kP1 || index > kP10) return false;
        const CedarAlgorithm& a = cedar_algorithms[algorithm()];
        const int k = index - kP1;
        if (k >= a.count) {
            text = "--";
            return true;
        }
        char value[32];
        cedar_format_value(value, sizeof value, &a.params[k], knobValue(a.params[k], plain));
        text = std::string(a.params[k].name) + " " + value;
        return true;
    }

private:
    int typeChoice() const { return static_cast<int>(std::lroundf(plainValue(kType))); }
    int algorithm() const {
        const int choice = typeChoice();
        return cedar_type_order[choice < 0 ? 0 : (choice > 51 ? 51 : choice)];
    }

    void buildSettings() {
        CedarSettings& s = settings;
        s = CedarSettings{};
        s.algorithm = algorithm();
        s.effectOn = plainValue(kEffect) >= 0.5f;
        s.wet = static_cast<int>(std::lroundf(plainValue(kWet)));
        s.direct = plainValue(kDirect) >= 0.5f;
        s.stereoLink = plainValue(kLink) >= 0.5f;
        const bool manual = plainValue(kManual) >= 0.5f;
        if (manual != lastManual) {
            lastManual = manual;
            ++manualCounter;
        }
        s.manualCounter = manualCounter;
        const CedarAlgorithm& a = cedar_algorithms[s.algorithm];
        for (int k = 0; k < a.count; ++k) s.values[k] = static_cast<float>(knobValue(a.params[k], plainValue(kP1 + k)));
    }

    void programChangeReset() {
        const std::int32_t old = pendingType.exchange(-1, std::memory_order_relaxed);
        const int cur = typeChoice();
        if (old == -1 || old != cur) {
            lastType = cur;
            return;
        }
        const int prev = lastType;
        lastType = old;
        if (prev == old) return;
        for (int index = kP1; index <= kP10; ++index) {
            storeNormalized(index, 0.5f);
            parameterChanged(index, parameters[static_cast<size_t>(index)].toPlain(0.5f));
            callHost(kiv::vst::kHostAutomate, index, 0, nullptr, 0.5f);
        }
    }

    CedarEngine* engine = nullptr;
    double engineRate = 0.0;
    CedarSettings settings;
    std::uint32_t settingsReadAt = 0;  // the store count they were built at
    bool settingsBuilt = false;
    bool lastManual = false;
    std::uint32_t manualCounter = 0;
    std::atomic<std::int32_t> pendingType{-1};
    int lastType = -1;
    // Written by process on the audio thread, read by parameterChanged on any.
    std::atomic<std::uintptr_t> audioThread{0};
    std::atomic<std::uint8_t> processingStarted{0};
};

KIV_PLUGIN_ENTRY(QVCedar)
