// Helper of tools/realhost.sh, which checks the libraries in a real host.
//   qvhostcheck expect <file.lua>: what the host must report for every library of
//     this build, as a Lua table: the identity row, vendor and channels, and the
//     program and parameter names our own host reads; for each deliverable also
//     its reported delay, some parameter values for the host to set, and whether
//     a sine comes out audible through our own host at defaults and at them.
//     Every integer and choice parameter is listed with its number of values
//     and the display texts at the lowest, middle and highest position of the
//     host's 0..1 control.
//   qvhostcheck texts <file>: the display texts of the values the host left in
//     the plug-ins, against those expected (lines of library path, parameter
//     index, value, expected text and a name for the report, tab-separated).
//   qvhostcheck wavstats <file.wav>: frames, channels, peak and RMS of a PCM or
//     float WAV file, on one line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/design_maths.h"
#include "identities.h"
#include "test_host.h"

namespace {

namespace vst = kiv::vst;

std::string luaString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 32 || c > 126) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\%03u", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The name a host shows: the long label of the parameter properties when the
// plug-in offers them (up to 63 characters), else the short parameter name.
std::string displayedParameterName(qvtest::Instance& instance, int32_t index) {
    vst::ParameterProperties props;
    std::memset(&props, 0, sizeof props);
    if (instance.dispatch(vst::kOpGetParameterProperties, index, 0, &props) == 1) {
        props.label[sizeof props.label - 1] = '\0';
        return props.label;
    }
    return instance.parameterName(index);
}

// What the host renders through each deliverable at 44.1 kHz: a low sine at
// -18 dBFS (the level of the dummy audio device's sine), a second long.
constexpr float kRate = 44100.0f;
constexpr double kAudible = 1e-3;  // peak above -60 dBFS

qvtest::Channels testSine() {
    qvtest::Channels in(2, std::vector<float>(44100));
    for (size_t i = 0; i < in[0].size(); ++i) {
        const double phase = 2.0 * 3.141592653589793 * 55.0 * static_cast<double>(i) / kRate;
        in[0][i] = static_cast<float>(0.12589 * dsp::design::sin(phase));
        in[1][i] = static_cast<float>(0.12589 * dsp::design::sin(phase + 0.5));
    }
    return in;
}

double rmsOf(const qvtest::Channels& out) {
    double sum = 0.0;
    size_t n = 0;
    for (const auto& channel : out) {
        for (float y : channel) sum += static_cast<double>(y) * y;
        n += channel.size();
    }
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

// The largest magnitude of a render; infinity when a sample is not finite.
double peakOf(const qvtest::Channels& out) {
    double peak = 0.0;
    for (const auto& channel : out) {
        for (float y : channel) peak = std::isfinite(y) ? std::max(peak, static_cast<double>(std::fabs(y))) : HUGE_VAL;
    }
    return peak;
}

// Where the real host sets each integer and choice parameter: the lowest, the
// middle and the highest position of its 0..1 control.
constexpr float kHostPositions[3] = {0.0f, 0.5f, 1.0f};

struct HostSettings {
    std::vector<std::pair<int32_t, float>> values;
    bool audibleAtDefaults = false;
    bool audibleWithValues = false;
    bool changesTheSound = false;
};

// Values for every second parameter that change the level of a sine by 1 dB or
// more, finite and audible where the defaults are: the first of a few candidates that does.
// Some libraries sound the same at any fixed setting (a key send, a scrub
// whose sound is its movement): they get the first candidate.
HostSettings hostSettings(const std::string& path) {
    HostSettings settings;
    const auto renderWith = [&](const std::vector<std::pair<int32_t, float>>& values, qvtest::Channels* out) {
        auto instance = qvtest::Instance::create(qvtest::Library::load(path));
        if (!instance) return false;
        for (const auto& [index, value] : values) instance->setParameter(index, value);
        instance->setSampleRate(kRate);
        instance->setBlockSize(1024);
        instance->resume();
        *out = qvtest::render(*instance, testSine(), 1024);
        return true;
    };
    qvtest::Channels defaults, changed;
    if (!renderWith({}, &defaults)) return settings;
    const double defaultPeak = peakOf(defaults);
    settings.audibleAtDefaults = defaultPeak > kAudible && std::isfinite(defaultPeak);
    auto probe = qvtest::Instance::create(qvtest::Library::load(path));
    const int32_t count = probe->effect()->numParams;
    for (int candidate = 0; candidate < 8; ++candidate) {
        const float value = 0.15f + 0.1f * static_cast<float>(candidate);
        std::vector<std::pair<int32_t, float>> values;
        for (int32_t i = count > 1 ? candidate % 2 : 0; i < count; i += 2) values.emplace_back(i, value);
        if (!renderWith(values, &changed)) continue;
        const double peak = peakOf(changed);
        const bool audible = peak > kAudible && std::isfinite(peak);
        if (candidate == 0) {
            settings.values = values;
            settings.audibleWithValues = audible;
        }
        // A change of at least 1 dB in level, so that it shows whatever the host's sine.
        const double ratio = rmsOf(changed) / std::max(rmsOf(defaults), 1e-30);
        if (std::fabs(ratio - 1.0) < 0.12 || !std::isfinite(peak) || (settings.audibleAtDefaults && !audible)) continue;
        settings.values = values;
        settings.audibleWithValues = audible;
        settings.changesTheSound = true;
        break;
    }
    return settings;
}

int expect(const std::string& path) {
    auto libraries = qvtest::builtDeliverables();
    // The test plug-in has programs and over-long names, which no deliverable has yet.
    libraries.push_back({"QV-Fixture", qvtest::testPluginPath("QV-Fixture")});
    std::ofstream out(path);
    out << std::boolalpha;
    out << "return {\n";
    int failures = 0;
    for (const auto& d : libraries) {
        std::string error;
        auto instance = qvtest::Instance::create(qvtest::Library::load(d.path, &error));
        if (!instance) {
            std::fprintf(stderr, "%s: cannot load: %s\n", d.name.c_str(), error.c_str());
            ++failures;
            continue;
        }
        const vst::Effect* e = instance->effect();
        std::string name = instance->effectName();
        int32_t params = e->numParams, programs = e->numPrograms, id = e->uniqueID;
        const auto* row = std::find_if(std::begin(kIdentities), std::end(kIdentities),
                                       [&](const Identity& r) { return d.name == r.name; });
        if (row != std::end(kIdentities)) {
            // The table is the reference; our own host's view is checked against it elsewhere.
            name = row->name;
            params = row->numParams;
            programs = row->numPrograms;
            id = 0;
            for (int i = 0; i < 4 && row->uniqueId[i]; ++i)
                id = static_cast<int32_t>((static_cast<uint32_t>(id) << 8) | static_cast<unsigned char>(row->uniqueId[i]));
        } else if (d.name != "QV-Fixture") {
            std::fprintf(stderr, "%s: no identity row\n", d.name.c_str());
            ++failures;
        }
        out << "  { library = " << luaString(d.name) << ", file = " << luaString(d.path) << ",\n"
            << "    name = " << luaString(name) << ", vendor = " << luaString(instance->vendor())
            << ", id = " << static_cast<uint32_t>(id) << ", params = " << params << ", inputs = 2, outputs = 2,\n"
            << "    programs = {";
        for (int32_t i = 0; i < programs; ++i)
            out << (i ? ", " : "") << luaString(instance->textQuery(vst::kOpGetProgramNameIndexed, i));
        out << "},\n    paramNames = {";
        for (int32_t i = 0; i < params; ++i) out << (i ? ", " : "") << luaString(displayedParameterName(*instance, i));
        out << "},\n    deliverable = " << (d.name != "QV-Fixture" ? "true" : "false");
        if (d.name != "QV-Fixture") {
            const HostSettings settings = hostSettings(d.path);
            out << ", delay = " << e->initialDelay << ",\n    audibleAtDefaults = " << settings.audibleAtDefaults
                << ", audibleWithValues = " << settings.audibleWithValues
                << ", changesTheSound = " << settings.changesTheSound << ", values = {";
            for (const auto& [index, value] : settings.values) {
                char pair[64];
                std::snprintf(pair, sizeof pair, "%s{%d, %.9g}", &index == &settings.values.front().first ? "" : ", ",
                              index, static_cast<double>(value));
                out << pair;
            }
            out << "},\n    stepped = {";
            for (int32_t i = 0; i < params; ++i) {
                const qvtest::ParameterSteps steps = qvtest::parameterSteps(*instance, i);
                if (steps.kind != qvtest::ParameterSteps::Stepped) continue;
                out << "\n      { index = " << i << ", name = " << luaString(instance->parameterName(i))
                    << ", values = " << steps.values << ", texts = {";
                for (float position : kHostPositions) {
                    instance->setParameter(i, position);
                    out << (position == kHostPositions[0] ? "" : ", ") << luaString(instance->parameterDisplay(i));
                }
                out << "} },";
            }
            out << "}";
        }
        out << " },\n";
    }
    out << "}\n";
    return failures ? 1 : 0;
}

int texts(const std::string& path) {
    std::ifstream in(path);
    std::map<std::string, std::unique_ptr<qvtest::Instance>> instances;
    std::map<std::string, std::pair<int, int>> checked;  // texts, wrong ones
    int failures = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string library, index, value, expected, what;
        if (!std::getline(fields, library, '\t') || !std::getline(fields, index, '\t') ||
            !std::getline(fields, value, '\t') || !std::getline(fields, expected, '\t') || !std::getline(fields, what)) {
            std::printf("FAIL  display texts: unreadable line \"%s\"\n", line.c_str());
            ++failures;
            continue;
        }
        auto& instance = instances[library];
        if (!instance) instance = qvtest::Instance::create(qvtest::Library::load(library));
        const std::string name = library.substr(library.find_last_of('/') + 1);
        if (!instance) {
            std::printf("FAIL  %s: cannot load\n", name.c_str());
            ++failures;
            continue;
        }
        instance->setParameter(std::stoi(index), std::stof(value));
        const std::string shown = instance->parameterDisplay(std::stoi(index));
        ++checked[name].first;
        if (shown != expected) {
            ++checked[name].second;
            std::printf("FAIL  %s: the host left %s, which shows \"%s\", expected \"%s\"\n", what.c_str(), value.c_str(),
                        shown.c_str(), expected.c_str());
            ++failures;
        }
    }
    for (const auto& [name, count] : checked) {
        std::printf("%s  %s: %d display texts of integer and choice parameters set by the host, %d wrong\n",
                    count.second ? "FAIL" : "ok  ", name.c_str(), count.first, count.second);
    }
    return failures ? 1 : 0;
}

uint32_t le(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

int wavstats(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4)) {
        std::fprintf(stderr, "%s: not a WAV file\n", path.c_str());
        return 1;
    }
    int format = 0, channels = 0, bits = 0;
    const unsigned char* data = nullptr;
    size_t dataSize = 0;
    for (size_t pos = 12; pos + 8 <= bytes.size();) {
        const size_t size = le(&bytes[pos + 4], 4);
        const size_t body = pos + 8;
        if (size > bytes.size() - body) break;
        if (!std::memcmp(&bytes[pos], "fmt ", 4) && size >= 16) {
            format = static_cast<int>(le(&bytes[body], 2));
            channels = static_cast<int>(le(&bytes[body + 2], 2));
            bits = static_cast<int>(le(&bytes[body + 14], 2));
            if (format == 0xFFFE && size >= 26) format = static_cast<int>(le(&bytes[body + 24], 2));  // extensible
        } else if (!std::memcmp(&bytes[pos], "data", 4)) {
            data = &bytes[body];
            dataSize = size;
        }
        pos = body + size + (size & 1);
    }
    const int width = bits / 8;
    if (!data || channels <= 0 || !((format == 1 && width >= 2 && width <= 4) || (format == 3 && width == 4))) {
        std::fprintf(stderr, "%s: unsupported WAV (format %d, %d bits)\n", path.c_str(), format, bits);
        return 1;
    }
    const size_t samples = dataSize / width;
    double peak = 0.0, sum = 0.0;
    for (size_t i = 0; i < samples; ++i) {
        const uint32_t raw = le(data + i * width, width);
        double v;
        if (format == 3) {
            float f;
            std::memcpy(&f, &raw, 4);
            v = f;
        } else {
            const int shift = 32 - bits;
            v = static_cast<double>(static_cast<int32_t>(raw << shift)) / 2147483648.0;
        }
        peak = std::max(peak, std::fabs(v));
        sum += v * v;
    }
    std::printf("frames %zu channels %d peak %.6f rms %.6f\n", samples / channels, channels, peak,
                samples ? std::sqrt(sum / samples) : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "expect" && argc == 3) return expect(argv[2]);
    if (mode == "texts" && argc == 3) return texts(argv[2]);
    if (mode == "wavstats" && argc == 3) return wavstats(argv[2]);
    std::fprintf(stderr, "usage: qvhostcheck expect <file.lua> | texts <file> | wavstats <file.wav>\n");
    return 2;
}
