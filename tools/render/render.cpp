/*
 * Renders audio through each built plug-in library with fixed inputs and writes the raw float
 * output plus a text manifest of hashes, so renders from different targets can be compared byte
 * for byte. renderAll drives every library through the cases from renderCases, each on a fresh
 * instance with fixed blocks, then appends a grid of libm results to a separate file. renderStress
 * drives one library through a long signal with random block sizes and parameter changes drawn by
 * StressParams. Each render line carries an FNV-1a hash from hashBytes and an offset into the
 * matching binary file, and each manifest opens with the target name and closes with an end line.
 */
#include "render.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "identities.h"
#include "signals.h"
#include "test_host.h"

namespace qvrender {

namespace {

// Long enough for filters and envelopes to act, short enough for qemu.
constexpr int kFrames = 4096;
// 4096 frames split into exactly 16 blocks of 256, so renderAll's last block is never short.
constexpr int kBlock = 256;
// The multi-effect exists only at 44.1 kHz, so every library renders at that rate.
constexpr double kRate = 44100.0;

// Chosen by the compiler's target macros, so a build for one architecture reports that name
// wherever it runs.
const char* targetName() {
#if defined(__aarch64__)
    return "aarch64";
#elif defined(__arm__)
    return "armhf";
#else
    return "native";
#endif
}

// FNV-1a over the bytes: only equality matters.
uint64_t hashBytes(const void* data, size_t size, uint64_t h = 1469598103934665603ull) {
    // Each byte is XORed in and then multiplied by the FNV prime; passing an earlier hash as h
    // continues it over a further buffer, which hashStereo relies on.
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The fixture is appended after the built deliverables, so its render lines come last in the
// manifest.
std::vector<qvtest::Deliverable> librariesToRender() {
    auto list = qvtest::builtDeliverables();
    list.push_back({"QV-Fixture", qvtest::testPluginPath("QV-Fixture")});  // has a dB-to-gain law
    return list;
}

// One libm function sampled over lo to hi inclusive; fn works in double so float and double
// functions share one table, with float probes rounding the argument to float first and widening
// the result.
struct Probe {
    const char* name;
    bool single;  // a float function: differences are counted in float ulps
    double (*fn)(double);
    double lo, hi;
};

// Library maths the plug-ins may call, on a fixed grid of arguments.
const Probe kProbes[] = {
    {"expf", true, [](double x) { return double(std::exp(float(x))); }, -20, 20},
    {"exp2f", true, [](double x) { return double(std::exp2(float(x))); }, -30, 30},
    {"logf", true, [](double x) { return double(std::log(float(x))); }, 1e-6, 1e4},
    {"log10f", true, [](double x) { return double(std::log10(float(x))); }, 1e-6, 1e4},
    {"powf(10,x/20)", true, [](double x) { return double(std::pow(10.0f, float(x) / 20.0f)); }, -120, 40},
    {"sinf", true, [](double x) { return double(std::sin(float(x))); }, -100, 100},
    {"cosf", true, [](double x) { return double(std::cos(float(x))); }, -100, 100},
    {"tanf", true, [](double x) { return double(std::tan(float(x))); }, -1.5, 1.5},
    {"tanhf", true, [](double x) { return double(std::tanh(float(x))); }, -10, 10},
    {"atanf", true, [](double x) { return double(std::atan(float(x))); }, -50, 50},
    {"sqrtf", true, [](double x) { return double(std::sqrt(float(x))); }, 0, 100},
    {"exp", false, [](double x) { return std::exp(x); }, -20, 20},
    {"log", false, [](double x) { return std::log(x); }, 1e-6, 1e4},
    {"log10", false, [](double x) { return std::log10(x); }, 1e-6, 1e4},
    {"pow(10,x/20)", false, [](double x) { return std::pow(10.0, x / 20.0); }, -120, 40},
    {"sin", false, [](double x) { return std::sin(x); }, -100, 100},
    {"cos", false, [](double x) { return std::cos(x); }, -100, 100},
    {"tan", false, [](double x) { return std::tan(x); }, -1.5, 1.5},
    {"tanh", false, [](double x) { return std::tanh(x); }, -10, 10},
    {"atan", false, [](double x) { return std::atan(x); }, -50, 50},
    {"sqrt", false, [](double x) { return std::sqrt(x); }, 0, 100},
    {"fma", false, [](double x) { return std::fma(x, 1.0 / 3.0, -x / 7.0); }, -100, 100},
};
// 4001 points give 4000 equal steps with both ends on the grid: expf's step is 40 / 4000 = 0.01.
constexpr int kProbePoints = 4001;

constexpr uint32_t kStressSignalSeed = 0x57E55001u;
constexpr uint32_t kStressBlockSeed = 0x57E55002u;
constexpr uint32_t kStressParamSeed = 0x57E55003u;

// The stress render's parameter changes: one parameter to a random value, or
// (one change in four) to an end of its range for the longest glides, or (one in
// eight) all of them at once. Bypass, where a library has one, is set afresh at
// one change in four and then on with odds of one in eight, so most of the run
// processes. The key-bus parameters stay off: reading would make the output
// depend on other processes, and sending, which changes no output sample, would
// publish the stress levels to every process on the machine.
class StressParams {
public:
    // Sorts parameters into groups: key-bus readers and senders are pinned to 0 and never touched
    // again, the one named Bypass goes to bypass_, and the rest become free_; the selector index
    // is skipped, and -1 matches none.
    StressParams(qvtest::Instance& instance, uint32_t seed, int32_t selector)
        : instance_(instance), rng_(seed) {
        for (int32_t i = 0; i < instance.effect()->numParams; ++i) {
            const std::string name = instance.parameterName(i);
            if (i == selector) continue;  // stepped through its choices in order instead
            if (qvtools::readsKeyBus(name) || name.rfind("Key Send", 0) == 0) instance.setParameter(i, 0.0f);
            else if (name == "Bypass") bypass_ = i;
            else free_.push_back(i);
        }
    }

    // Gives every free parameter a fresh random value, then redraws bypass; called once before
    // resume and again for each all change.
    void setAll() {
        for (int32_t i : free_) instance_.setParameter(i, rng_.unit());
        setBypass();
    }

    // One change, described for the manifest.
    std::string change() {
        char text[64];
        // Eight cases: 0 sets all, 1 and 2 pick an end of the range, 3 also redraws bypass, and 4
        // to 7 make a plain random change.
        const uint32_t kind = rng_.next() % 8;
        // With no free parameters a single change is impossible, so every change falls back to
        // all.
        if (free_.empty() || kind == 0) {
            setAll();
            return "all";
        }
        const int32_t i = free_[rng_.next() % free_.size()];
        const bool extreme = kind == 1 || kind == 2;
        // next() & 1 yields exactly 0.0 or 1.0.
        const float value = extreme ? static_cast<float>(rng_.next() & 1) : rng_.unit();
        instance_.setParameter(i, value);
        // %.6g only shortens the manifest text; the parameter receives the exact float.
        std::snprintf(text, sizeof text, "%d=%.6g", i, value);
        if (kind == 3) {
            setBypass();
            return std::string(text) + " bypass";
        }
        return text;
    }

private:
    void setBypass() {
        // Bypass goes on for one draw in eight; with no Bypass parameter nothing is drawn, so the
        // random sequence differs between libraries with and without one.
        if (bypass_ >= 0) instance_.setParameter(bypass_, rng_.next() % 8 == 0 ? 1.0f : 0.0f);
    }

    qvtest::Instance& instance_;
    qvtools::Rng rng_;
    std::vector<int32_t> free_;
    int32_t bypass_ = -1;
};

// What one library renders: every standard parameter set with every signal;
// a library with an algorithm selector instead renders each choice under its
// defaults and one random set, with the impulse and the noise, so the cost
// per choice stays small however many choices there are.
struct RenderCase {
    qvtools::ParamSet set;
    std::string name;  // the set's name in the manifest
    size_t signal;
    // Null for a library without an algorithm selector, in which case choice is unused.
    const AlgorithmSelector* selector = nullptr;
    int32_t choice = 0;
};

std::vector<RenderCase> renderCases(const std::string& library, size_t signalCount) {
    std::vector<RenderCase> cases;
    const auto sets = qvtools::standardParamSets();
    const AlgorithmSelector* selector = algorithmSelectorOf(library.c_str());
    // Without a selector the cases run set by set with the signals inner, covering every signal.
    if (selector == nullptr) {
        for (const auto& set : sets)
            for (size_t s = 0; s < signalCount; ++s) cases.push_back({set, set.name, s});
        return cases;
    }
    // With a selector, each choice gets the default and random1 sets and only the first two
    // signals: 3 choices give 3 × 2 × 2 = 12 cases if both sets exist, fewer if a name is absent.
    for (int32_t k = 0; k < selector->choices; ++k) {
        for (const auto& set : sets) {
            if (set.name != "default" && set.name != "random1") continue;
            // Relies on the impulse and the noise being signals 0 and 1, which the kinds order in
            // renderAll provides.
            for (size_t s = 0; s < 2 && s < signalCount; ++s) {  // the impulse, the noise
                cases.push_back({set, "choice" + std::to_string(k) + "-" + set.name, s, selector, k});
            }
        }
    }
    return cases;
}

uint64_t hashStereo(const qvtools::StereoSignal& s) {
    // The left hash seeds the right one, so swapping channels changes the result; size * 4 is the
    // byte count of the floats.
    return hashBytes(s.right.data(), s.right.size() * 4, hashBytes(s.left.data(), s.left.size() * 4));
}

}  // namespace

// A fixed seed gives every call and every target the same stress input.
qvtools::StressSignal stressInput() { return qvtools::makeStressSignal(kStressFrames, kStressRate, kStressSignalSeed); }

int renderStress(const std::string& dir, const std::string& library) {
    ::mkdir(dir.c_str(), 0777);
    const std::string base = dir + "/" + library + ".stress";
    // No manifest until the render is complete: a failed run leaves none.
    std::remove((base + ".txt").c_str());
    std::string path;
    // Looks the name up among the libraries renderAll uses; an unknown name leaves path empty, so
    // lib stays null and the error text printed is empty.
    for (const auto& d : librariesToRender()) {
        if (d.name == library) path = d.path;
    }
    std::string error;
    auto lib = path.empty() ? nullptr : qvtest::Library::load(path, &error);
    auto instance = lib ? qvtest::Instance::create(lib) : nullptr;
    if (!instance) {
        std::fprintf(stderr, "%s: not built or no instance %s\n", library.c_str(), error.c_str());
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    const auto input = stressInput();
    const auto& s = input.signal;
    std::string manifest = "target " + std::string(targetName()) + "\n";
    char line[256];
    std::snprintf(line, sizeof line, "input stress %d %016llx\n", kStressFrames, (unsigned long long)hashStereo(s));
    manifest += line;
    for (const auto& seg : input.segments) {
        std::snprintf(line, sizeof line, "segment %d %d %s\n", seg.start, seg.frames, seg.what.c_str());
        manifest += line;
    }

    instance->setSampleRate(static_cast<float>(kStressRate));
    instance->setBlockSize(kStressMaxBlock);
    // A library with an algorithm selector gives each choice an equal share
    // of the run, in order, each set as a host's automation sets it.
    const AlgorithmSelector* selector = algorithmSelectorOf(library.c_str());
    StressParams params(*instance, kStressParamSeed, selector ? selector->parameter : -1);
    params.setAll();
    // One frame is added so pos / choiceFrames stays below choices: with 1000 frames and 3 choices
    // it is 334, switching to choices 0, 1 and 2 at 0, 334 and 668. Without a selector the value
    // is never read.
    const int choiceFrames = selector ? kStressFrames / selector->choices + 1 : kStressFrames + 1;
    int choice = -1;
    instance->resume();
    qvtools::Rng blockRng(kStressBlockSeed);
    std::vector<int> sizes;
    // A separate generator times the changes, so the schedule does not depend on what StressParams
    // draws.
    qvtools::Rng changeRng(kStressParamSeed ^ 0xFFFFu);
    // The first change falls between 1024 and 1024 + 15360 = 16384 frames in; later gaps use the
    // same range.
    int nextChange = 1024 + static_cast<int>(changeRng.next() % 15361);
    std::vector<std::vector<float>> in(2, std::vector<float>(kStressMaxBlock)), out(2, std::vector<float>(kStressMaxBlock));
    qvtools::StereoSignal result{"stress", std::vector<float>(kStressFrames), std::vector<float>(kStressFrames)};
    int rounds = 0;
    for (int pos = 0; pos < kStressFrames;) {
        // Choice switches are checked before random changes, so a block that starts a new choice
        // has it set before processing.
        if (selector && pos / choiceFrames != choice) {
            choice = pos / choiceFrames;
            instance->setParameter(selector->parameter, selectorValue(*selector, choice));
            std::snprintf(line, sizeof line, "change %d choice %d\n", pos, choice);
            manifest += line;
        }
        if (pos >= nextChange) {
            std::snprintf(line, sizeof line, "change %d %s\n", pos, params.change().c_str());
            manifest += line;
            nextChange = pos + 1024 + static_cast<int>(changeRng.next() % 15361);
        }
        // Sizes are taken from the back of a shuffled list and a fresh list is drawn when it
        // empties; rounds counts the lists for the final message.
        if (sizes.empty()) {
            sizes = qvtools::shuffledOneTo(kStressMaxBlock, blockRng);
            ++rounds;
        }
        // Only the final block is clipped, to the frames that remain.
        const int n = std::min(sizes.back(), kStressFrames - pos);
        sizes.pop_back();
        std::memcpy(in[0].data(), s.left.data() + pos, n * 4);
        std::memcpy(in[1].data(), s.right.data() + pos, n * 4);
        instance->processSeparate(in, out, n);
        std::memcpy(result.left.data() + pos, out[0].data(), n * 4);
        std::memcpy(result.right.data() + pos, out[1].data(), n * 4);
        pos += n;
    }
    // Left channel then right channel, each kStressFrames floats, the same layout as one case in
    // renderAll.
    std::ofstream samples(base + ".f32", std::ios::binary);
    samples.write(reinterpret_cast<const char*>(result.left.data()), kStressFrames * 4);
    samples.write(reinterpret_cast<const char*>(result.right.data()), kStressFrames * 4);
    if (!samples) {
        std::fprintf(stderr, "cannot write %s.f32\n", base.c_str());
        return 1;
    }
    std::snprintf(line, sizeof line, "stress %s %d %016llx\nend\n", library.c_str(), kStressFrames,
                  (unsigned long long)hashStereo(result));
    manifest += line;
    // Written only after the samples succeeded, so a manifest ending in end marks a complete
    // render.
    std::ofstream(base + ".txt") << manifest;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s: %.1f s of audio in %.2f s (%d rounds of block sizes 1 to %d)\n", library.c_str(),
                kStressFrames / kStressRate, seconds, rounds, kStressMaxBlock);
    return 0;
}

int renderAll(const std::string& dir) {
    ::mkdir(dir.c_str(), 0777);
    std::ofstream manifest(dir + "/manifest.txt");
    if (!manifest) {
        std::fprintf(stderr, "cannot write %s/manifest.txt\n", dir.c_str());
        return 1;
    }
    manifest << "target " << targetName() << "\n";

    // This order fixes the signal indices that renderCases assumes.
    const qvtools::SignalKind kinds[] = {qvtools::SignalKind::Impulse, qvtools::SignalKind::Noise,
                                         qvtools::SignalKind::Sweep, qvtools::SignalKind::NoiseThenSilence};
    std::vector<qvtools::StereoSignal> signals;
    for (auto kind : kinds) {
        signals.push_back(qvtools::makeSignal(kind, kFrames, kRate));
        const auto& s = signals.back();
        char line[128];
        std::snprintf(line, sizeof line, "input %s %016llx\n", s.name.c_str(), (unsigned long long)hashStereo(s));
        manifest << line;
    }

    // A library that fails to load or to give an instance is counted, and the remaining libraries
    // still render.
    int failures = 0;
    for (const auto& d : librariesToRender()) {
        std::string error;
        auto lib = qvtest::Library::load(d.path, &error);
        if (!lib) {
            std::fprintf(stderr, "%s: %s\n", d.name.c_str(), error.c_str());
            ++failures;
            continue;
        }
        // One binary file per library holds its cases back to back; offset counts floats, so case
        // n starts at n × 2 × kFrames = n × 8192.
        std::ofstream samples(dir + "/" + d.name + ".f32", std::ios::binary);
        size_t offset = 0;
        for (const RenderCase& c : renderCases(d.name, signals.size())) {
            const auto& set = c.set;
            {
                const auto& s = signals[c.signal];
                // A fresh instance per case keeps state from one render out of the next.
                auto instance = qvtest::Instance::create(lib);
                if (!instance) {
                    std::fprintf(stderr, "%s: no instance\n", d.name.c_str());
                    ++failures;
                    // Skipping here writes nothing and leaves offset unchanged, so later offsets
                    // still match the file.
                    continue;
                }
                instance->setSampleRate(static_cast<float>(kRate));
                instance->setBlockSize(kBlock);
                // The selector is set after the parameter set, so the set cannot override the
                // chosen algorithm.
                qvtools::applyParamSet(*instance, set);
                if (c.selector) instance->setParameter(c.selector->parameter, selectorValue(*c.selector, c.choice));
                instance->resume();
                std::vector<std::vector<float>> in(2, std::vector<float>(kBlock)), out(2, std::vector<float>(kBlock));
                std::vector<float> left(kFrames), right(kFrames);
                for (int pos = 0; pos < kFrames; pos += kBlock) {
                    const int n = std::min(kBlock, kFrames - pos);
                    std::memcpy(in[0].data(), s.left.data() + pos, n * 4);
                    std::memcpy(in[1].data(), s.right.data() + pos, n * 4);
                    instance->processSeparate(in, out, n);
                    std::memcpy(left.data() + pos, out[0].data(), n * 4);
                    std::memcpy(right.data() + pos, out[1].data(), n * 4);
                }
                samples.write(reinterpret_cast<const char*>(left.data()), kFrames * 4);
                samples.write(reinterpret_cast<const char*>(right.data()), kFrames * 4);
                // Chained left then right exactly as hashStereo does.
                uint64_t h = hashBytes(left.data(), kFrames * 4);
                h = hashBytes(right.data(), kFrames * 4, h);
                char line[256];
                std::snprintf(line, sizeof line, "render %s %s %s %zu %d %016llx\n", d.name.c_str(),
                              c.name.c_str(), s.name.c_str(), offset, kFrames, (unsigned long long)h);
                manifest << line;
                offset += 2 * kFrames;
            }
        }
    }

    // libm results go to their own file of doubles; offset here counts doubles, 4001 per probe.
    std::ofstream probes(dir + "/libm.f64", std::ios::binary);
    size_t offset = 0;
    for (const auto& p : kProbes) {
        std::vector<double> values(kProbePoints);
        for (int i = 0; i < kProbePoints; ++i) {
            // Plain IEEE arithmetic: the same grid on every target.
            const double x = p.lo + (p.hi - p.lo) * i / (kProbePoints - 1);
            values[i] = p.fn(x);
        }
        probes.write(reinterpret_cast<const char*>(values.data()), values.size() * 8);
        char line[256];
        std::snprintf(line, sizeof line, "libm %s %s %zu %d %016llx\n", p.name, p.single ? "float" : "double", offset, kProbePoints,
                      (unsigned long long)hashBytes(values.data(), values.size() * 8));
        manifest << line;
        offset += kProbePoints;
    }
    manifest << "end\n";
    // Nonzero when any library failed, though the manifest still ends with end.
    return failures ? 1 : 0;
}

}  // namespace qvrender
