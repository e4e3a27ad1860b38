// The module's entry points: descriptor, instance with its delay lines,
// control decoding once per run call, the oscillators stepped per chunk and
// the chunk handed to its mode's pass.
#include "qv_larch/qv_larch.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsp/maths.h"
#include "larch_engine.h"
#include "module_kit.h"

namespace ladspa = qv::ladspa;

namespace {

using larch::Chunk;
using larch::Controls;
using larch::Instance;

constexpr ladspa::RangeHint kAudio{0, 0.0f, 0.0f};
// No default hints: an unconnected or non-finite control reads 0, the rest
// are held to their bounds (a negative P to 0, a Mode below 0 to 0).
constexpr qv::PortTable kPorts(std::array<qv::PortRow, kLarchPortCount>{{
    {qv::kAudioIn, "In L", kAudio, 0.0f},
    {qv::kAudioIn, "In R", kAudio, 0.0f},
    {qv::kAudioOut, "Out L", kAudio, 0.0f},
    {qv::kAudioOut, "Out R", kAudio, 0.0f},
    qv::control("Mode", {qv::kInteger, 0.0f, 5.0f}, 0.0f),
    qv::control("P1", {qv::kBounded, 0.0f, 100.0f}, 0.0f),
    qv::control("P2", {qv::kBounded, 0.0f, 100.0f}, 0.0f),
    qv::control("P3", {qv::kBounded, 0.0f, 100.0f}, 0.0f),
    qv::control("P4", {qv::kBounded, 0.0f, 100.0f}, 0.0f),
}});

bool isDelayMode(int mode) { return mode == kLarchChorus || mode == kLarchFlanger; }

// The controls v (Mode, P1..P4 as read from the ports) at the rate fs.
Controls decode(const float (&v)[5], float fs) {
    Controls c{};
    // v[0] is within 0..5, so plus 0.5 truncated is the nearest mode and the
    // conversion cannot overflow, whatever the port held.
    c.mode = static_cast<int>(v[0] + 0.5f);
    c.p1 = v[1] / 100.0f;
    c.p2 = v[2] / 100.0f;
    c.p3 = v[3] / 100.0f;
    c.p4 = v[4] / 100.0f;
    // 0.3 .. 15 Hz for Tremolo (15 / 0.3 = 50), 0.05 .. 8 Hz otherwise (8 / 0.05
    // = 160); Bit Grunger holds the main oscillator.
    if (c.mode == kLarchBitGrunger) {
        c.mainRate = 0.0f;
    } else if (c.mode == kLarchTremolo) {
        c.mainRate = 0.3f * dsp::pow(50.0f, c.p1) / fs;
    } else {
        c.mainRate = 0.05f * dsp::pow(160.0f, c.p1) / fs;
    }
    // 2 .. 10 Hz, set by P3 in the delay modes and by P1 in the others.
    c.vibratoRate = 2.0f * dsp::pow(5.0f, isDelayMode(c.mode) ? c.p3 : c.p1) / fs;
    c.curve = dsp::exp2((c.p3 - 0.5f) * 4.0f);
    c.scale = dsp::exp2(15.0f - 14.0f * c.p1);  // a word of 16 - 14 p1 bits
    const bool chorus = c.mode == kLarchChorus;
    c.baseDelay = chorus ? 0.012f : 0.002f;
    c.sweepDelay = (chorus ? 0.008f : 0.003f) * c.p2;
    c.vibratoDelay = 0.0015f * c.p4;
    c.centre = 200.0f * dsp::pow(20.0f, c.p4);
    c.sweepOctaves = 2.0f * c.p3;
    c.feedback = 0.9f * c.p2;
    return c;
}

// Phase 1 before each frame and after the last, phase 2 before each frame:
// both step every frame in every mode (Bit Grunger's main rate is 0). The two
// recurrences share one loop, so that their dependency chains overlap; with
// rates below one cycle a sample (at every sample rate above 15 Hz) the wrap is the
// short one.
void stepOscillators(Instance& instance, const Controls& c, Chunk& chunk) {
    float main = instance.main.phase;
    float vibrato = instance.vibrato.phase;
    const float r1 = c.mainRate, r2 = c.vibratoRate;
    if (dsp::steps_below_one(r1) && dsp::steps_below_one(r2)) {
        for (int i = 0; i < chunk.n; ++i) {
            chunk.phase[i] = main;
            chunk.vibratoPhase[i] = vibrato;
            main = dsp::wrap_below_two(main + r1);
            vibrato = dsp::wrap_below_two(vibrato + r2);
        }
    } else {
        for (int i = 0; i < chunk.n; ++i) {
            chunk.phase[i] = main;
            chunk.vibratoPhase[i] = vibrato;
            main = dsp::wrap_phase(main + r1);
            vibrato = dsp::wrap_phase(vibrato + r2);
        }
    }
    chunk.phase[chunk.n] = main;
    instance.main.phase = main;
    instance.vibrato.phase = vibrato;
}

void processChunk(Instance& instance, const Controls& c, Chunk& chunk) {
    switch (c.mode) {
        case kLarchPhaser: larch::phaser(instance, c, chunk); break;
        case kLarchTremolo: larch::tremolo(c, chunk); break;
        case kLarchFlyingPan: larch::flying_pan(c, chunk); break;
        case kLarchBitGrunger: larch::bit_grunger(c, chunk); break;
        default: larch::chorus_flanger(instance, c, chunk); break;
    }
}

ladspa::Descriptor makeDescriptor() {
    ladspa::Descriptor d = qv::module_descriptor(
        kLarchModuleId, "qv_larch", 0, "QV Larch", "Quill Varden", kPorts,
        {&qv_larch_instantiate, &qv_larch_connect_port, nullptr, &qv_larch_run, &qv_larch_cleanup});
    d.copyright = "QV OS";
    return d;
}

const ladspa::Descriptor kDescriptor = makeDescriptor();

}  // namespace

const ladspa::Descriptor* qv_larch_descriptor(unsigned long index) { return index == 0 ? &kDescriptor : nullptr; }

std::uint32_t larch_line_length(unsigned long sampleRate) {
    if (sampleRate == 0) return 0;
    // The longest delay is fs x (12 + 8 + 1.5) ms, which the float sum may
    // round a little above; the interpolation reads one sample further. 4096
    // holds that up to about 190 kHz.
    const double longest = std::ceil(static_cast<double>(sampleRate) * 0.0215) + 2.0;
    if (!(longest <= 2147483648.0)) return 0;
    return dsp::delay_length_for(longest < 4096.0 ? 4096u : static_cast<std::uint64_t>(longest));
}

ladspa::Handle qv_larch_instantiate(const ladspa::Descriptor*, unsigned long sampleRate) {
    // A rate of 0 would divide by zero in every oscillator rate.
    const std::uint32_t length = larch_line_length(sampleRate);
    if (length == 0) return nullptr;
    Instance* instance = qv::allocate_instance<Instance>(sampleRate);
    // calloc checks length x 8 bytes for overflow (2^31 samples on armhf).
    auto* storage = static_cast<float*>(std::calloc(length, 2 * sizeof(float)));
    if (!instance || !storage) {
        std::free(storage);
        std::free(instance);
        return nullptr;
    }
    instance->lineStorage = storage;
    instance->lines[0].attach(storage, length);
    instance->lines[1].attach(storage + length, length);
    return instance;
}

void qv_larch_connect_port(ladspa::Handle instance, unsigned long port, float* data) {
    qv::connect_port<Instance>(instance, port, data);
}

void qv_larch_cleanup(ladspa::Handle h) {
    if (!h) return;
    auto* instance = static_cast<Instance*>(h);
    std::free(instance->lineStorage);
    std::free(instance);
}

void qv_larch_run(ladspa::Handle h, unsigned long frames) {
    if (!h) return;
    Instance& instance = *static_cast<Instance*>(h);
    const float* inL = instance.ports[kLarchInputL];
    const float* inR = instance.ports[kLarchInputR];
    float* outL = instance.ports[kLarchOutputL];
    float* outR = instance.ports[kLarchOutputR];
    if (!inL || !inR || !outL || !outR) return;  // an unconnected channel: no audio to touch

    float v[5];
    qv::read_controls(instance.ports, kPorts, kLarchMode, v);
    if (qv::controls_changed(v, instance.cachedControls, 5, instance.decodedValid)) {
        instance.decoded = decode(v, instance.fs);
        std::memcpy(instance.cachedControls, v, sizeof v);
        instance.decodedValid = true;
    }
    const Controls c = instance.decoded;  // a local copy: no store to the audio can alias it
    // The inputs through a local chunk, so the outputs may be the input
    // buffers; each pass writes the outputs of its chunk.
    Chunk chunk;
    for (unsigned long done = 0; done < frames;) {
        const unsigned long remaining = frames - done;
        chunk.n = remaining < static_cast<unsigned long>(larch::kChunk) ? static_cast<int>(remaining) : larch::kChunk;
        const size_t bytes = sizeof(float) * static_cast<size_t>(chunk.n);
        std::memcpy(chunk.audio[0], inL + done, bytes);
        std::memcpy(chunk.audio[1], inR + done, bytes);
        chunk.out[0] = outL + done;
        chunk.out[1] = outR + done;
        stepOscillators(instance, c, chunk);
        processChunk(instance, c, chunk);
        done += static_cast<unsigned long>(chunk.n);
    }
    // The write counter moves on in every mode; the other modes leave the
    // lines' samples where they are.
    if (!isDelayMode(c.mode)) {
        for (dsp::DelayLine& line : instance.lines) line.write += static_cast<std::uint32_t>(frames);
    }
}
