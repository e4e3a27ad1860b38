// QV-Maple: talk box; the signal path is MapleEngine, fed the mono sum of the
// inputs with a per-block snapshot of the parameters.
#include <array>
#include <cmath>
#include <span>

#include "kiv/direct_plugin.h"
#include "kiv/entry.h"
#include "maple/maple_engine.h"

namespace {

constexpr auto kContinuous = kiv::ParamKind::Continuous;
constexpr auto kInteger = kiv::ParamKind::Integer;
constexpr auto kChoice = kiv::ParamKind::Choice;
constexpr int kParamCount = 13;

const kiv::ParamRow kParameters[] = {
    // id, name, kind, min, max, default, unit, decimals, logarithmic
    {"key", "Key", kChoice, 0, 11, 9, "", 0, false},
    {"scale", "Scale", kChoice, 0, 4, 2, "", 0, false},
    {"synth", "Synth", kChoice, 0, 4, 0, "", 0, false},
    {"octave", "Octave", kInteger, -2, 2, 0, "", 0, false},
    {"harmony", "Harmony", kChoice, 0, 5, 0, "", 0, false},
    {"glide", "Glide", kContinuous, 0, 300, 150, "ms", 0, false},
    {"bright", "Bright", kContinuous, 0, 100, 40, "%", 0, false},
    {"air", "Air", kContinuous, 0, 100, 30, "%", 0, false},
    {"heat", "Heat", kContinuous, 0, 100, 15, "%", 0, false},
    {"gate", "Gate", kContinuous, -80, -20, -50, "dB", 0, false},
    {"mix", "Mix", kContinuous, 0, 100, 100, "%", 0, false},
    {"level", "Level", kContinuous, -24, 12, 0, "dB", 1, false},
    {"vibrato", "Vibrato", kContinuous, 0, 100, 40, "%", 0, false},
};
static_assert(std::size(kParameters) == kParamCount);

// The texts of the choice parameters, by parameter index; empty for the others.
const std::vector<std::string> kChoices[kParamCount] = {
    {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"},
    {"Chromatic", "Major", "Minor", "Min Pent", "Dorian"},
    {"Saw", "Square", "Stack", "Pulse", "FM Reed"},
    {},
    {"Off", "3rd Up", "5th Up", "Oct Down", "Choir", "Power"},
};

// key, scale, synth, octave, harmony, glide, bright, air, heat, gate, mix, level, vibrato
constexpr float kTalkLead[] = {9, 2, 0, 0, 0, 40, 60, 30, 20, -50, 100, 0, 15};
constexpr float kBraskSaw[] = {9, 2, 0, 0, 0, 60, 100, 15, 25, -50, 100, 0, 35};
constexpr float kBraskPulse[] = {9, 2, 3, 0, 0, 60, 100, 15, 25, -50, 100, 0, 35};
constexpr float kWestCoast[] = {9, 2, 4, 0, 0, 30, 90, 15, 30, -50, 100, 0, 25};
constexpr float kWcLowDouble[] = {9, 2, 1, -1, 3, 90, 85, 15, 45, -50, 100, 0, 20};
constexpr float kRobotChoir[] = {9, 2, 2, 0, 4, 10, 70, 20, 25, -50, 100, -3, 0};
constexpr float kTalkBass[] = {9, 2, 1, -1, 3, 60, 40, 15, 45, -50, 100, 0, 0};
constexpr float kThirds[] = {0, 1, 0, 0, 1, 40, 60, 30, 20, -50, 100, -2, 15};
constexpr float kFifths[] = {0, 1, 2, 0, 2, 40, 60, 30, 20, -50, 100, -2, 15};
constexpr float kFmKeys[] = {0, 1, 4, 0, 0, 20, 75, 25, 10, -50, 100, 0, 10};
constexpr float kPowerRobot[] = {9, 3, 3, 0, 5, 0, 50, 10, 60, -50, 100, -4, 0};
const kiv::ProgramRow kPrograms[] = {
    {"Talk Lead", kTalkLead},     {"Brask Saw", kBraskSaw},     {"Brask Pulse", kBraskPulse},
    {"West Coast", kWestCoast},   {"WC Low Double", kWcLowDouble}, {"Robot Choir", kRobotChoir},
    {"Talk Bass", kTalkBass},     {"Thirds", kThirds},          {"Fifths", kFifths},
    {"FM Keys", kFmKeys},         {"Power Robot", kPowerRobot},
};

int rounded(float v) { return static_cast<int>(std::round(v)); }  // halves away from zero

}  // namespace

class QVMaple final : public kiv::Plugin {
public:
    QVMaple() {
        effectName = "QV-Maple";
        uniqueId = kiv::vst::fourCC("QVma");
        version = 1000;
        tailSize = 1024;
        writesEveryOutput = true;  // process writes every frame, or clears when refused a rate
        for (int i = 0; i < kParamCount; ++i) {
            const kiv::ParamRow& row = kParameters[i];
            if (row.kind == kChoice) {
                addParameter(kiv::makeChoiceParameter(row.id, row.name, kChoices[i], static_cast<int>(row.defaultValue)));
            } else {
                kiv::addParameters(*this, std::span(&row, 1));
            }
        }
        if (numParameters() != kParamCount) kiv::warn("QVMaple: parameter count mismatch");
        kiv::addPrograms(*this, kPrograms);
    }

    void prepare(double rate, int) override { running = qv::maple_prepare(engine, rate); }
    void reset() override { qv::maple_reset(engine); }
    void process(kiv::ProcessContext& context) override {
        if (!running) {
            kiv::clearOutputs(context);  // a refused rate: outputs as the block driver would leave them
            return;
        }
        const std::array<float, kParamCount>& v = values.read(*this);
        const qv::MapleSettings s{rounded(v[0]), rounded(v[1]), rounded(v[2]), rounded(v[3]), rounded(v[4]),
                                  v[5], v[6] / 100.0f, v[7] / 100.0f, v[8] / 100.0f, v[9], v[10] / 100.0f,
                                  v[11], v[12] / 100.0f};
        qv::maple_process_block(engine, s, kiv::stereoChannels(context), context.frames);
    }

private:
    qv::MapleEngine engine;
    bool running = false;  // prepared at a rate the engine accepts
    kiv::PlainValueCache<std::array<float, kParamCount>> values;
};

KIV_PLUGIN_ENTRY(QVMaple)
