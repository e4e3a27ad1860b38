#include "render.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "signals.h"
#include "test_host.h"

namespace qvrender {

namespace {

// Long enough for filters and envelopes to act, short enough for qemu.
constexpr int kFrames = 4096;
constexpr int kBlock = 256;
// The multi-effect exists only at 44.1 kHz, so every library renders at that rate.
constexpr double kRate = 44100.0;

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
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::vector<qvtest::Deliverable> librariesToRender() {
    auto list = qvtest::builtDeliverables();
    list.push_back({"QV-Fixture", qvtest::testPluginPath("QV-Fixture")});  // has a dB-to-gain law
    return list;
}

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
constexpr int kProbePoints = 4001;

}  // namespace

int renderAll(const std::string& dir) {
    ::mkdir(dir.c_str(), 0777);
    std::ofstream manifest(dir + "/manifest.txt");
    if (!manifest) {
        std::fprintf(stderr, "cannot write %s/manifest.txt\n", dir.c_str());
        return 1;
    }
    manifest << "target " << targetName() << "\n";

    const qvtools::SignalKind kinds[] = {qvtools::SignalKind::Impulse, qvtools::SignalKind::Noise,
                                         qvtools::SignalKind::Sweep, qvtools::SignalKind::NoiseThenSilence};
    std::vector<qvtools::StereoSignal> signals;
    for (auto kind : kinds) {
        signals.push_back(qvtools::makeSignal(kind, kFrames, kRate));
        const auto& s = signals.back();
        uint64_t h = hashBytes(s.left.data(), s.left.size() * 4);
        h = hashBytes(s.right.data(), s.right.size() * 4, h);
        char line[128];
        std::snprintf(line, sizeof line, "input %s %016llx\n", s.name.c_str(), (unsigned long long)h);
        manifest << line;
    }

    int failures = 0;
    for (const auto& d : librariesToRender()) {
        std::string error;
        auto lib = qvtest::Library::load(d.path, &error);
        if (!lib) {
            std::fprintf(stderr, "%s: %s\n", d.name.c_str(), error.c_str());
            ++failures;
            continue;
        }
        std::ofstream samples(dir + "/" + d.name + ".f32", std::ios::binary);
        size_t offset = 0;
        for (const auto& set : qvtools::standardParamSets()) {
            for (const auto& s : signals) {
                auto instance = qvtest::Instance::create(lib);
                if (!instance) {
                    std::fprintf(stderr, "%s: no instance\n", d.name.c_str());
                    ++failures;
                    continue;
                }
                instance->setSampleRate(static_cast<float>(kRate));
                instance->setBlockSize(kBlock);
                qvtools::applyParamSet(*instance, set);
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
                uint64_t h = hashBytes(left.data(), kFrames * 4);
                h = hashBytes(right.data(), kFrames * 4, h);
                char line[256];
                std::snprintf(line, sizeof line, "render %s %s %s %zu %d %016llx\n", d.name.c_str(),
                              set.name.c_str(), s.name.c_str(), offset, kFrames, (unsigned long long)h);
                manifest << line;
                offset += 2 * kFrames;
            }
        }
    }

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
    return failures ? 1 : 0;
}

}  // namespace qvrender
