#include "qv_birch.h"

#include <cmath>
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "birch_dynamics.h"
#include "birch_instance.h"
#include "birch_tables.h"
#include "dsp/biquad.h"
#include "dsp/biquad_pair.h"
#include "dsp/decibels.h"
#include "dsp/hygiene.h"
#include "dsp/maths.h"
#include "key_modulation.h"
#include "module_kit.h"

using namespace birch;

namespace {

namespace ladspa = qv::ladspa;
using qv::control;
using qv::kBounded;
using qv::kToggle;

constexpr int kLog = kBounded | ladspa::kHintLogarithmic;
constexpr int kMiddle = ladspa::kHintDefaultMiddle;
constexpr int kZero = ladspa::kHintDefault0;

// Six ports run with a fallback other than their hint's default: the LF, LM,
// HM and HF frequencies and the two Q controls.
constexpr qv::PortTable kPorts(qv::join_ports(
    qv::kStereoAudioPorts,
    std::array<qv::PortRow, 33>{{
        control("Input (dB)", {kBounded | kMiddle, -18.0f, 18.0f}, 0.0f),
        control("Drive (%)", {kBounded | kZero, 0.0f, 100.0f}, 0.0f),
        control("Output (dB)", {kBounded | kMiddle, -18.0f, 18.0f}, 0.0f),
        control("HP (Hz)", {kLog | ladspa::kHintDefaultMinimum, 20.0f, 350.0f}, 20.0f),
        control("LP (Hz)", {kLog | ladspa::kHintDefaultMaximum, 3000.0f, 16000.0f}, 16000.0f),
        control("EQ First", {kToggle, 0.0f, 1.0f}, 0.0f),
        control("LF Hz", {kLog | kMiddle, 30.0f, 450.0f}, 100.0f),
        control("LF dB", {kBounded | kMiddle, -18.0f, 18.0f}, 0.0f),
        control("LF Bell", {kToggle, 0.0f, 1.0f}, 0.0f),
        control("LM Hz", {kLog | kMiddle, 200.0f, 2500.0f}, 700.0f),
        control("LM dB", {kBounded | kMiddle, -18.0f, 18.0f}, 0.0f),
        control("LM Q", {kLog | kMiddle, 0.5f, 4.0f}, 1.0f),
        control("HM Hz", {kLog | kMiddle, 600.0f, 7000.0f}, 2500.0f),
        control("HM dB", {kBounded | kMiddle, -18.0f, 18.0f}, 0.0f),
        control("HM Q", {kLog | kMiddle, 0.5f, 4.0f}, 1.0f),
        control("HF Hz", {kLog | kMiddle, 1500.0f, 16000.0f}, 8000.0f),
        control("HF dB", {kBounded | kMiddle, -18.0f, 18.0f}, 0.0f),
        control("HF Bell", {kToggle, 0.0f, 1.0f}, 0.0f),
        control("Comp Thresh", {kBounded | ladspa::kHintDefaultMaximum, -20.0f, 10.0f}, 10.0f),
        control("Comp Ratio", {kLog | ladspa::kHintDefaultMinimum, 1.0f, 20.0f}, 1.0f),
        control("Make-Up dB", {kBounded | kZero, 0.0f, 18.0f}, 0.0f),
        control("Fast Attack", {kToggle, 0.0f, 1.0f}, 0.0f),
        control("Release ms", {kLog | kMiddle, 100.0f, 4000.0f}, 632.4555f),
        control("Hard Knee", {kToggle, 0.0f, 1.0f}, 0.0f),
        control("Gate Thresh", {kBounded | ladspa::kHintDefaultMinimum, -30.0f, 10.0f}, -30.0f),
        control("Gate Range", {kBounded | kZero, 0.0f, 40.0f}, 0.0f),
        control("Release ms", {kLog | kMiddle, 100.0f, 4000.0f}, 632.4555f),
        control("Fast Attack", {kToggle, 0.0f, 1.0f}, 0.0f),
        control("Expand", {kToggle, 0.0f, 1.0f}, 0.0f),
        control("DS Freq Hz", {kLog | kMiddle, 3000.0f, 12000.0f}, 6000.0f),
        control("DS Thresh dB", {kBounded | kMiddle, -50.0f, 0.0f}, -25.0f),
        control("DS Range dB", {kBounded | kZero, 0.0f, 18.0f}, 0.0f),
        control("DS Mode", {kBounded | kZero, 0.0f, 3.0f}, 0.0f),
    }},
    qv::mod_ports(static_cast<float>(kModTargetMax))));
static_assert(kPorts.kCount == kPortCount);

// Sample rates the corrections and designs were made for.
constexpr unsigned long kMinRate = 8000, kMaxRate = 384000;

ladspa::Handle instantiate(const ladspa::Descriptor*, unsigned long rate) {
    if (rate < kMinRate || rate > kMaxRate) return nullptr;
    auto* b = qv::allocate_instance<BirchInstance>(rate);
    if (!b) return nullptr;
    b->peakDecay = dsp::exp(-1000.0f / (6.0f * static_cast<float>(rate)));
    return b;
}

void activate(ladspa::Handle h) {
    auto* b = static_cast<BirchInstance*>(h);
    b->coefficientsValid = 0;
    std::memset(b->sections, 0, sizeof b->sections);
    b->compEnvelope = b->compFast = b->compSlow = b->releaseBlend = b->compReduction = 0.0f;
    b->gateEnvelope = b->gateAttenuation = 0.0f;
    b->gateOpen = b->holdCounter = 0;
    b->dsEnvelope = b->dsReduction = 0.0f;
}

void set_section(Section& f, const dsp::Biquad& c) {
    f.c = c;
    f.enabled = 1;
}

// A section switched off forgets everything, so switching it on again starts
// from silence.
void disable_section(Section& f) { std::memset(&f, 0, sizeof f); }

// The design angle of a corrected frequency, held at 0.45 fs so that every
// design stays below Nyquist at every rate (at 8 kHz even LP 16 kHz or a
// 12 kHz de-esser designs at 3.6 kHz).
float angle(float hz, unsigned long fs) { return dsp::design_angle(6.2831855f * hz, fs); }

// The per-shape corrections of one equaliser band.
struct BandShape {
    const BandNodes& nodes;
    const float* lowRow;
    const float* highRow;
    const float* gainTable;
    const float* qTable;
    bool grid;  // LM and HM: gain and Q factor also over ln Q
};

BandShape shape_of(const BandNodes& nodes, const TableShape& t) {
    return {nodes, t.lowRow, t.highRow, t.gain, t.q, false};
}
BandShape shape_of(const BandNodes& nodes, const GridShape& t) { return {nodes, t.lowRow, t.highRow, t.gain, t.q, true}; }

// Bilinear (5 x 3) or trilinear (5 x 3 x 3) lookup: along gain, then Q, then
// frequency.
float table_lookup(const float* table, Position f, Position q, Position g, bool grid) {
    auto along_gain = [&](int fi, int qi) {
        const float* row = table + (grid ? 9 * fi + 3 * qi : 3 * fi);
        return sample(row, g);
    };
    auto along_q = [&](int fi) {
        return grid ? lerp(along_gain(fi, q.i), along_gain(fi, q.i + 1), q.t) : along_gain(fi, 0);
    };
    return lerp(along_q(f.i), along_q(f.i + 1), f.t);
}

}  // namespace

float birch_table_lookup(const float* frequencyNodes, const float* qNodes, const float* grid, float lnF, float lnQ,
                         float gain) {
    return table_lookup(grid, locate(frequencyNodes, 5, lnF), locate(qNodes, 3, lnQ), locate(kGainNodes, 3, gain),
                        true);
}

namespace {

enum BandKind { kPeaking, kLowShelf, kHighShelf };

// The corrected peaking or shelving section of a band at f Hz, g dB (not 0)
// and the port's Q (1 for the LF and HF bands, whose Q comes from the table).
dsp::Biquad design_band(const BandShape& s, float f, float g, float portQ, BandKind kind, unsigned long fs) {
    const float u = dsp::log(f);
    const float ag = std::fabs(g);
    // Fine frequency correction, blended from the small-gain row (up to 6 dB)
    // to the large-gain row (from 15 dB).
    const Position fine = locate(s.nodes.fine, 14, u);
    const float m = std::fmin(std::fmax((ag - 6.0f) / 9.0f, 0.0f), 1.0f);
    const float F = lerp(sample(s.lowRow, fine), sample(s.highRow, fine), m);

    float G, Q;
    if (s.grid) {
        const float lnQ = dsp::log(portQ);
        G = birch_table_lookup(s.nodes.coarse, kQNodes, s.gainTable, u, lnQ, ag);
        Q = portQ * birch_table_lookup(s.nodes.coarse, kQNodes, s.qTable, u, lnQ, ag);
    } else {
        const Position coarse = locate(s.nodes.coarse, 5, u), gain = locate(kGainNodes, 3, ag);
        G = table_lookup(s.gainTable, coarse, {0, 0.0f}, gain, false);
        Q = table_lookup(s.qTable, coarse, {0, 0.0f}, gain, false);
    }

    const float A = dsp::pow(10.0f, g * G / 40.0f);
    const float w = angle(f * F, fs);
    const float alpha = dsp::sin(w) / (2.0f * Q);
    switch (kind) {
        case kLowShelf: return dsp::rbj_lowshelf(w, alpha, A);
        case kHighShelf: return dsp::rbj_highshelf(w, alpha, A);
        default: return dsp::rbj_peaking(w, alpha, A);
    }
}

void refresh(BirchInstance& b, const float* c) {
    const unsigned long fs = b.fs;
    b.inputGain = dsp::dbToGain(c[at(kInput)]);
    b.drive = c[at(kDrive)] / 100.0f;
    b.driveScale = 1.3924f / (1.0f + 5.0f * b.drive);
    b.outputGain = dsp::dbToGain(c[at(kOutput)] + c[at(kMakeUp)]);
    b.eqFirst = c[at(kEqFirst)] >= 0.5f;
    b.dynamicsOn = c[at(kGateRange)] > 0.0f || c[at(kCompRatio)] > 1.0001f;

    // High-pass: a first-order and a Q = 1 second-order section at one
    // corrected corner, 18 dB per octave.
    const float hp = c[at(kHp)];
    if (hp <= 20.01f) {
        disable_section(b.sections[kHp1]);
        disable_section(b.sections[kHp2]);
    } else {
        const float w = angle(hp * sample(kHpFactors, locate(kHpNodes, 9, dsp::log(hp))), fs);
        set_section(b.sections[kHp1], dsp::first_order_highpass(w));
        set_section(b.sections[kHp2], dsp::rbj_highpass(w, dsp::sin(w) / 2.0f));
    }
    const float lp = c[at(kLp)];
    if (lp >= 15999.0f) {
        disable_section(b.sections[kLpSection]);
    } else {
        const float w = angle(lp * sample(kLpFactors, locate(kLpNodes, 10, dsp::log(lp))), fs);
        set_section(b.sections[kLpSection], dsp::rbj_lowpass(w, dsp::sin(w) / 1.4142f));
    }

    struct Band {
        SectionIndex section;
        Port hz, db, shapePort;  // shapePort: Bell toggle (LF, HF) or Q (LM, HM)
        BandShape bell, shelf;
        BandKind shelfKind;
    };
    const BandShape lm = shape_of(kLMNodes, kLmShape), hm = shape_of(kHMNodes, kHmShape);
    const Band bands[4] = {
        {kLf, kLfHz, kLfDb, kLfBell, shape_of(kLFNodes, kLfBellShape), shape_of(kLFNodes, kLfShelfShape), kLowShelf},
        {kLm, kLmHz, kLmDb, kLmQ, lm, lm, kPeaking},
        {kHm, kHmHz, kHmDb, kHmQ, hm, hm, kPeaking},
        {kHf, kHfHz, kHfDb, kHfBell, shape_of(kHFNodes, kHfBellShape), shape_of(kHFNodes, kHfShelfShape), kHighShelf},
    };
    for (const Band& band : bands) {
        const float g = c[at(band.db)];
        Section& section = b.sections[band.section];
        if (g == 0.0f) {
            disable_section(section);
            continue;
        }
        const float shape = c[at(band.shapePort)];
        const bool peaking = band.shelfKind == kPeaking || shape >= 0.5f;
        const float portQ = band.shelfKind == kPeaking ? shape : 1.0f;
        set_section(section, design_band(peaking ? band.bell : band.shelf, c[at(band.hz)], g, portQ,
                                         peaking ? kPeaking : band.shelfKind, fs));
    }

    refresh_dynamics(b, c);
    std::memcpy(b.cached, c, sizeof b.cached);
    b.coefficientsValid = 1;
}

// Drive: an asymmetric shaper Y/(1+|Y|) around the offset 0.18, its value
// there (0.18/1.18 = 0.15254238) removed and its slope at 0 scaled to exactly
// 1 (1.3924 = 1.18^2), blended in by the drive amount d.
float drive(float x, float d, float scale) {
    if (!(d > 0.0f) || x == 0.0f) return x;
    const float X = 1.0f + 5.0f * d;
    const float Y = X * x + 0.18f;
    return x + d * ((Y / (1.0f + std::fabs(Y)) - 0.15254238f) * scale - x);
}

// The enabled ones of the given sections in that order, over n frames of
// both channels in place, in one pass: both channels as the two lanes of a
// pair, each lane with the scalar step's operations in its order (the same
// bits as section by section), all states in registers.
template <size_t N>
void run_sections(BirchInstance& b, const std::array<SectionIndex, N>& which, float* left, float* right, int n) {
    dsp::Biquad f[N];
    float sl[2 * N], sr[2 * N];
    Section* on[N];
    int count = 0;
    for (SectionIndex k : which) {
        Section& s = b.sections[k];
        if (!s.enabled) continue;
        f[count] = s.c;
        sl[2 * count] = s.s[0], sl[2 * count + 1] = s.s[2];
        sr[2 * count] = s.s[1], sr[2 * count + 1] = s.s[3];
        on[count++] = &s;
    }
    if (count == 0) return;
    [&]<size_t... C>(std::index_sequence<C...>) {
        ((count == static_cast<int>(C) + 1
              ? dsp::biquad_series_pair<C + 1>(f, sl, sr, left, right, left, right, n)
              : void()),
         ...);
    }(std::make_index_sequence<N>{});
    for (int k = 0; k < count; ++k) {
        Section& s = *on[k];
        s.s[0] = sl[2 * k], s.s[2] = sl[2 * k + 1];
        s.s[1] = sr[2 * k], s.s[3] = sr[2 * k + 1];
    }
}

constexpr std::array<SectionIndex, 3> kFilters{kHp1, kHp2, kLpSection};
constexpr std::array<SectionIndex, 4> kBands{kLf, kLm, kHm, kHf};
constexpr std::array<SectionIndex, 7> kFiltersAndBands{kHp1, kHp2, kLpSection, kLf, kLm, kHm, kHf};

// Each frame's gain on both channels, as a scalar loop: a vector multiply may
// take its operands the other way round, and where a sample and its gain are
// both NaN (in a non-finite input's block) the NaN that comes through would
// then differ from the one of the frame-by-frame chain.
[[gnu::optimize("no-tree-vectorize")]] void apply_gains(const float* gain, float* l, float* r, int n) {
    for (int i = 0; i < n; ++i) {
        l[i] *= gain[i];
        r[i] *= gain[i];
    }
}

void run(ladspa::Handle h, unsigned long frames) {
    BirchInstance& b = *static_cast<BirchInstance*>(h);
    float c[kControlCount];
    qv::read_controls(b.ports, kPorts, b.intake, c);
    key_modulation(c, kPorts.hints.data() + kFirstControl, kModTargetMax, b.fs, frames, b.keyModEnvelope);
    if (qv::controls_changed(c, b.cached, kControlCount, b.coefficientsValid)) refresh(b, c);
    if (!qv::stereo_connected(b.ports)) return;

    update_deesser_mode(b);
    const float* inL = b.ports[kInL];
    const float* inR = b.ports[kInR];
    float* outL = b.ports[kOutL];
    float* outR = b.ports[kOutR];
    const float ig = b.inputGain, og = b.outputGain, d = b.drive, scale = b.driveScale;
    const bool eqFirst = b.eqFirst != 0, dynamics = b.dynamicsOn != 0, deEsser = b.dsMode != kDsOff;

    // The chain stage by stage over chunks of frames: each stage's samples
    // meet the same operations in the same order as frame by frame, and the
    // stages' loops keep their states in registers.
    for (unsigned long at = 0; at < frames; at += kDynamicsChunk) {
        const int n = static_cast<int>(std::min<unsigned long>(frames - at, kDynamicsChunk));
        float l[kDynamicsChunk], r[kDynamicsChunk];
        for (int i = 0; i < n; ++i) {
            l[i] = inL[at + i] * ig;
            r[i] = inR[at + i] * ig;
        }
        if (d > 0.0f) {
            for (int i = 0; i < n; ++i) {
                l[i] = drive(l[i], d, scale);
                r[i] = drive(r[i], d, scale);
            }
        }
        // With the equaliser first the filters and bands are one series.
        if (eqFirst)
            run_sections(b, kFiltersAndBands, l, r, n);
        else
            run_sections(b, kFilters, l, r, n);
        if (dynamics) {
            float gain[kDynamicsChunk];
            dynamics_gains(b, l, r, gain, n);
            apply_gains(gain, l, r, n);
        }
        if (!eqFirst) run_sections(b, kBands, l, r, n);
        if (deEsser)
            for (int i = 0; i < n; ++i) deess(b, l[i], r[i]);
        for (int i = 0; i < n; ++i) {
            outL[at + i] = l[i] * og;
            outR[at + i] = r[i] * og;
        }
    }

    // A non-finite input costs its own block only; decayed states are flushed.
    keep_dynamics(b);
    for (Section& s : b.sections) dsp::keep_states(s.s, 4);
}

// The descriptor as the module kit builds it, with this module's copyright.
ladspa::Descriptor make_descriptor() {
    ladspa::Descriptor d =
        qv::module_descriptor(kBirchModuleId, "qv_birch", ladspa::kPropertyHardRtCapable, "QV Birch", "Quill Varden",
                              kPorts, {instantiate, qv::connect_port<BirchInstance>, activate, run});
    d.copyright = "Original DSP";
    return d;
}

const ladspa::Descriptor kDescriptor = make_descriptor();

}  // namespace

extern "C" const qv::ladspa::Descriptor* qv_birch_descriptor(unsigned long index) {
    return index == 0 ? &kDescriptor : nullptr;
}

extern "C" float qv_birch_gain_reduction(void* instance) {
    if (!instance) return 0.0f;
    const auto* b = static_cast<const BirchInstance*>(instance);
    if (!b->coefficientsValid || !(b->slope > 0.0f) || !(b->cached[at(kCompRatio)] > 1.0001f)) return 0.0f;
    return std::isfinite(b->compReduction) ? b->compReduction : 0.0f;
}
