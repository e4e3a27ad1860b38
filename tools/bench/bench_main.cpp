// qvbench: times every built deliverable natively, and side by side with a
// peer plug-in of the same kind from a Debian package. Prints figures; asserts
// nothing about time.
//
//   qvbench [--blocks 64,512] [--seconds 1] [--reps 21] [--cpu N] [--out-dir DIR]
//           [--only NAME] [--no-peers] [--no-sets] [--no-variants] [--detail]
//   qvbench --count [--blocks ...] [--seconds S] [--only NAME] [--no-peers] [--no-sets]
//           (under valgrind --tool=callgrind; tools/bench/tailcount.sh)
//
// Side by side, ours and the peer take turns in one process (alternating who
// goes first), each turn `--seconds` of noise on an instance that stays warm,
// so drift of the machine (up to 30 % in minutes) hits both alike; the ratio of
// each pair of turns is summarised by its median and interquartile range.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QVBENCH_COUNTS 1
#else
#define QVBENCH_COUNTS 0
#endif

#include "bench_stats.h"
#include "identities.h"
#include "kiv/key_bus.h"
#include "ladspa_host.h"
#include "peers.h"
#include "signals.h"
#include "test_host.h"

namespace qvbench {

namespace {

namespace vst = kiv::vst;
constexpr int32_t kOpOpen = 0;
constexpr int32_t kHostGetSampleRate = 16;
constexpr int32_t kHostGetBlockSize = 17;

struct Options {
    std::vector<int> blocks{64, 512};
    double seconds = 1.0;       // audio per turn (pairs) or per run (own table)
    double warmSeconds = 0.25;  // processed before timing starts
    double tailSeconds = 10.0;  // zeros after the noise, timed as the silent tail
    int reps = 21;              // turns of each side per pair and block size
    int tailReps = 5;
    int cpu = -1;
    std::string outDir = "bench-results";
    std::string only;
    bool peers = true;
    bool sets = true;  // the own table over the default, min, max and random sets
    bool variants = true;         // every switch, mode and choice value against the working setting
    double variantSeconds = 0.2;  // audio per turn in the variants run
    int variantReps = 9;
    bool detail = false;
    bool count = false;  // instruction counts of noise and silent tail under callgrind, no timing
};

// Anything that turns a stereo block into a stereo block.
class Processor {
public:
    virtual ~Processor() = default;
    virtual void run(const float* inL, const float* inR, float* outL, float* outR, int frames) = 0;
};

// A parameter by name: exact, or a prefix of a display name the plug-in cut short.
int32_t findParameter(qvtest::Instance& instance, const std::string& name) {
    const int32_t count = instance.effect()->numParams;
    for (int32_t i = 0; i < count; ++i)
        if (instance.parameterName(i) == name) return i;
    for (int32_t i = 0; i < count; ++i) {
        const std::string shown = instance.parameterName(i);
        if (shown.size() >= 8 && name.rfind(shown, 0) == 0) return i;
    }
    return -1;
}

// The display shows the wanted value: the same text, or the same leading number
// within its rounding ("4:1" for 4, "-12.0" for -12).
bool displays(const std::string& shown, const std::string& wanted) {
    if (shown == wanted) return true;
    double a, b;
    return leadingNumber(shown, &a) && leadingNumber(wanted, &b) && std::fabs(a - b) <= 0.01 * std::max(1.0, std::fabs(b));
}

bool leadingNumberOk(const char* text) {
    double v;
    return leadingNumber(text, &v);
}

// Sets one parameter by its displayed value: through the plug-in's own text
// parsing when it has one, else by bisection on the display.
bool setByDisplay(qvtest::Instance& instance, const Setting& s, std::string* error) {
    const int32_t index = findParameter(instance, s.param);
    if (index < 0) {
        *error = std::string("no parameter \"") + s.param + "\"";
        return false;
    }
    if (instance.stringToParameter(index, s.value) && displays(instance.parameterDisplay(index), s.value)) return true;
    if (!leadingNumberOk(s.value)) {  // a choice text: scan the travel for it
        for (int k = 0; k <= 1000; ++k) {
            instance.setParameter(index, static_cast<float>(k) / 1000.0f);
            if (instance.parameterDisplay(index) == s.value) return true;
        }
        *error = std::string("cannot set \"") + s.param + "\" to " + s.value;
        return false;
    }
    float x = 0;
    const bool found = normalizedFor(
        [&](float v) {
            instance.setParameter(index, v);
            return instance.parameterDisplay(index);
        },
        std::atof(s.value), &x);
    if (found) instance.setParameter(index, x);
    if (!found || !displays(instance.parameterDisplay(index), s.value)) {
        *error = std::string("cannot set \"") + s.param + "\" to " + s.value + " (shows \"" +
                 instance.parameterDisplay(index) + "\")";
        return false;
    }
    return true;
}

// Configures a new VST instance before it resumes; false with a reason stops.
using Configure = std::function<bool(qvtest::Instance&, std::string*)>;

// A VST 2.x library through the test host; a mono one runs once per channel.
class VstProcessor final : public Processor {
public:
    static std::unique_ptr<VstProcessor> create(const std::string& path, double rate, int block, const Configure& configure,
                                                std::string* error) {
        auto lib = qvtest::Library::load(path, error);
        if (!lib) return nullptr;
        std::unique_ptr<VstProcessor> p(new VstProcessor());
        p->maxFrames_ = block;
        for (int k = 0; k < 2; ++k) {
            qvtest::HostOptions options;
            // Answer everything without logging: the host's log would allocate in the timed loop.
            options.hook = [rate, block](int32_t opcode, int32_t, intptr_t, void*, float, intptr_t& answer) {
                answer = opcode == vst::kHostVersion ? 2400
                       : opcode == kHostGetSampleRate ? static_cast<intptr_t>(rate)
                       : opcode == kHostGetBlockSize ? block : 0;
                return true;
            };
            auto instance = qvtest::Instance::create(lib, options);
            if (!instance) {
                *error = "no instance";
                return nullptr;
            }
            instance->dispatch(kOpOpen);
            instance->setSampleRate(static_cast<float>(rate));
            instance->setBlockSize(block);
            if (configure && !configure(*instance, error)) return nullptr;
            instance->resume();
            const vst::Effect* e = instance->effect();
            const bool mono = e->numInputs < 2 || e->numOutputs < 2;
            p->instances_.push_back(std::move(instance));
            if (!mono) break;
        }
        for (auto& instance : p->instances_) {
            const vst::Effect* e = instance->effect();
            const int channels = std::max(e->numInputs, e->numOutputs);
            p->scratch_.emplace_back(static_cast<size_t>(channels + 2) * block, 0.0f);
            p->inPtrs_.emplace_back(std::max(e->numInputs, 1));
            p->outPtrs_.emplace_back(std::max(e->numOutputs, 1));
        }
        return p;
    }

    void run(const float* inL, const float* inR, float* outL, float* outR, int frames) override {
        const float* ins[2] = {inL, inR};
        float* outs[2] = {outL, outR};
        const bool split = instances_.size() == 2;
        for (size_t k = 0; k < instances_.size(); ++k) {
            const vst::Effect* e = instances_[k]->effect();
            float* spare = scratch_[k].data();
            // Channels beyond the stereo pair (side-chains) get silence or a scratch buffer.
            for (int c = 0; c < e->numInputs; ++c) {
                const float* src = split ? (c == 0 ? ins[k] : nullptr) : (c < 2 ? ins[c] : nullptr);
                inPtrs_[k][c] = src ? const_cast<float*>(src) : spare;
            }
            for (int c = 0; c < e->numOutputs; ++c) {
                float* dst = split ? (c == 0 ? outs[k] : nullptr) : (c < 2 ? outs[c] : nullptr);
                outPtrs_[k][c] = dst ? dst : spare + static_cast<size_t>(c + 1) * maxFrames_;
            }
            instances_[k]->processReplacing(inPtrs_[k].data(), outPtrs_[k].data(), frames);
        }
    }
    int instanceCount() const { return static_cast<int>(instances_.size()); }

private:
    std::vector<std::unique_ptr<qvtest::Instance>> instances_;
    std::vector<std::vector<float>> scratch_;
    std::vector<std::vector<float*>> inPtrs_, outPtrs_;
    int maxFrames_ = 0;
};

class LadspaProcessor final : public Processor {
public:
    explicit LadspaProcessor(std::unique_ptr<LadspaPlugin> p) : plugin_(std::move(p)) {}
    void run(const float* inL, const float* inR, float* outL, float* outR, int frames) override {
        plugin_->run(inL, inR, outL, outR, frames);
    }
    int instanceCount() const { return plugin_->instanceCount(); }

private:
    std::unique_ptr<LadspaPlugin> plugin_;
};

// Several processors one after another in the same block, each reading the
// one before's output: the reference for a deliverable that does the work of
// several plug-ins. Two scratch pairs alternate between the steps, so no
// step runs in place (a plug-in may not allow it).
class ChainProcessor final : public Processor {
public:
    ChainProcessor(std::vector<std::unique_ptr<Processor>> steps, int maxFrames)
        : steps_(std::move(steps)), scratch_(4, std::vector<float>(static_cast<size_t>(maxFrames))) {}
    void run(const float* inL, const float* inR, float* outL, float* outR, int frames) override {
        const float* srcL = inL;
        const float* srcR = inR;
        for (size_t k = 0; k < steps_.size(); ++k) {
            const bool last = k + 1 == steps_.size();
            float* dstL = last ? outL : scratch_[2 * (k % 2)].data();
            float* dstR = last ? outR : scratch_[2 * (k % 2) + 1].data();
            steps_[k]->run(srcL, srcR, dstL, dstR, frames);
            srcL = dstL;
            srcR = dstR;
        }
    }

private:
    std::vector<std::unique_ptr<Processor>> steps_;
    std::vector<std::vector<float>> scratch_;
};

const char* inputName(Input input) { return input == Input::Hits ? "hits" : "noise"; }

std::string settingText(const std::vector<Setting>& setting) {
    std::string text;
    for (const Setting& s : setting) text += (text.empty() ? "" : ", ") + std::string(s.param) + " " + s.value;
    return text.empty() ? "defaults" : text;
}

// The library timed for a deliverable: a private-bus copy where there is one.
std::string oursPath(const std::string& name) {
    if (const char* copy = privateBusCopy(name)) return qvtest::testPluginPath(copy);
    return qvtest::deliverablePath(name);
}

std::unique_ptr<Processor> openOurs(const std::string& name, const std::vector<Setting>& setting, int block,
                                    std::string* error) {
    const std::string path = oursPath(name);
    if (path.empty()) {
        *error = "not built";
        return nullptr;
    }
    return VstProcessor::create(path, benchRate(name), block,
                                [&](qvtest::Instance& in, std::string* e) {
                                    for (const Setting& s : setting)
                                        if (!setByDisplay(in, s, e)) return false;
                                    return true;
                                },
                                error);
}

std::unique_ptr<Processor> openPeer(const Peer& peer, const std::vector<Setting>& setting, double rate, int block,
                                    std::string* note, std::string* error) {
    struct stat st;
    if (::stat(peer.path, &st) != 0) {
        *error = std::string("not installed (package ") + peer.package + ")";
        return nullptr;
    }
    if (peer.format == PeerFormat::Vst2) {
        auto p = VstProcessor::create(peer.path, rate, block,
                                      [&](qvtest::Instance& in, std::string* e) {
                                          for (const Setting& s : setting)
                                              if (!setByDisplay(in, s, e)) return false;
                                          return true;
                                      },
                                      error);
        if (p) *note = std::string(peer.package) + ", VST 2.x" + (p->instanceCount() == 2 ? ", 2 x mono" : "");
        return p;
    }
    auto plugin = LadspaPlugin::open(peer.path, peer.label, static_cast<float>(rate), block, error);
    if (!plugin) return nullptr;
    for (const Setting& s : setting)
        if (!plugin->setControl(s.param, static_cast<float>(std::atof(s.value)))) {
            *error = std::string("no control port \"") + s.param + "\"";
            return nullptr;
        }
    auto p = std::make_unique<LadspaProcessor>(std::move(plugin));
    *note = std::string(peer.package) + ", LADSPA" + (p->instanceCount() == 2 ? ", 2 x mono" : "");
    return p;
}

// A row's peers in running order: `peer`, then those of `then`.
std::vector<ChainedPeer> peerSteps(const Pair& pair) {
    std::vector<ChainedPeer> steps{{pair.peer, pair.peerSetting}};
    steps.insert(steps.end(), pair.then.begin(), pair.then.end());
    return steps;
}

// The name of a row's reference in the tables: its peers joined by "+".
std::string peerLabel(const Pair& pair) {
    std::string label;
    for (const ChainedPeer& step : peerSteps(pair)) label += (label.empty() ? "" : "+") + std::string(step.peer);
    return label;
}

// Our side of a row in the tables: the deliverable, and for one with an
// algorithm selector the choice its setting names first.
std::string oursLabel(const Pair& pair) {
    std::string label = pair.ours;
    if (algorithmSelectorOf(pair.ours) != nullptr && !pair.oursSetting.empty()) {
        label += std::string(" ") + pair.oursSetting.front().value;
    }
    return label;
}

// The reference of a row: its one peer, or its peers chained.
std::unique_ptr<Processor> openPeerChain(const std::vector<std::pair<const Peer*, std::vector<Setting>>>& steps,
                                         double rate, int block, std::string* note, std::string* error) {
    std::vector<std::unique_ptr<Processor>> opened;
    for (const auto& [peer, setting] : steps) {
        std::string stepNote;
        auto p = openPeer(*peer, setting, rate, block, &stepNote, error);
        if (!p) return nullptr;
        if (steps.size() > 1) stepNote = std::string(peer->id) + ": " + stepNote;
        *note += (note->empty() ? "" : "; ") + stepNote;
        opened.push_back(std::move(p));
    }
    if (opened.size() == 1) return std::move(opened.front());
    return std::make_unique<ChainProcessor>(std::move(opened), block);
}

// The input of a pair; see Input.
qvtools::StereoSignal makeInput(Input input, int frames, double rate, uint32_t seed) {
    auto signal = qvtools::makeSignal(qvtools::SignalKind::Noise, frames, rate, seed);
    if (input == Input::Hits) {
        const int period = static_cast<int>(0.25 * rate);
        const double decay = std::exp(-1.0 / (0.040 * rate));
        double env = 1.0;
        for (int i = 0; i < frames; ++i) {
            env = i % period == 0 ? 1.0 : env * decay;
            const float gain = static_cast<float>(0.05 + 0.95 * env);
            signal.left[i] *= gain;
            signal.right[i] *= gain;
        }
        signal.name = "hits";
    }
    return signal;
}

// --- timing -----------------------------------------------------------------

// A source of input that loops over a long buffer, a whole number of blocks.
struct Feed {
    const qvtools::StereoSignal* signal;
    int pos = 0;
    const float* left(int block) {
        if (pos + block > static_cast<int>(signal->left.size())) pos = 0;
        return signal->left.data() + pos;
    }
    const float* right() const { return signal->right.data() + pos; }
    void advance(int block) { pos += block; }
};

// Runs `frames` of the feed untimed.
void runFrames(Processor& p, Feed& feed, int frames, int block, float* outL, float* outR) {
    for (int n = 0; n + block <= frames; n += block) {
        const float* l = feed.left(block);
        p.run(l, feed.right(), outL, outR, block);
        feed.advance(block);
    }
}

// One turn: `frames` of the feed under a single pair of clock readings, so the
// clock costs nothing per block. Mean nanoseconds per block.
double timeTurn(Processor& p, Feed& feed, int frames, int block, float* outL, float* outR) {
    const int blocks = std::max(1, frames / block);
    const auto t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < blocks; ++n) {
        const float* l = feed.left(block);
        p.run(l, feed.right(), outL, outR, block);
        feed.advance(block);
    }
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / blocks;
}

struct BlockStats {
    int blocks = 0;
    double meanNs = 0, p99Ns = 0, worstNs = 0;
    PeriodicCost periodic;  // measured with `phases` of 2 or more
};

// Per-block times for the own table, where the worst block matters. A
// deliverable whose work comes in bursts every `phases` blocks also gets the
// blocks that hold a burst (every `phases`-th from `burstPhase`) against the others.
BlockStats timeBlocks(Processor& p, Feed& feed, int frames, int block, float* outL, float* outR,
                      std::vector<double>& times, int phases = 0, int burstPhase = -1) {
    const int blocks = std::min(static_cast<int>(times.size()), frames / block);
    for (int n = 0; n < blocks; ++n) {
        const float* l = feed.left(block);
        const auto t0 = std::chrono::steady_clock::now();
        p.run(l, feed.right(), outL, outR, block);
        const auto t1 = std::chrono::steady_clock::now();
        feed.advance(block);
        times[n] = std::chrono::duration<double, std::nano>(t1 - t0).count();
    }
    BlockStats s;
    s.blocks = blocks;
    if (blocks == 0) return s;
    if (phases >= 2)
        s.periodic = periodicCost(std::vector<double>(times.begin(), times.begin() + blocks), phases, burstPhase);
    double sum = 0;
    for (int n = 0; n < blocks; ++n) sum += times[n];
    s.meanNs = sum / blocks;
    std::sort(times.begin(), times.begin() + blocks);
    s.worstNs = times[blocks - 1];
    s.p99Ns = times[std::min(blocks - 1, static_cast<int>(std::ceil(0.99 * blocks)) - 1)];
    return s;
}

// --- the tables -------------------------------------------------------------

struct OwnRow {
    std::string name, params, note;
    int block = 0;
    double rate = 0;
    BlockStats noise;
    double tailRatio = 0;  // mean block of the silent tail over the mean noise block
    double periodNs() const { return 1e9 * block / rate; }
    double xRealTime() const { return noise.meanNs > 0 ? periodNs() / noise.meanNs : 0; }
    double pct(double ns) const { return 100.0 * ns / periodNs(); }
};

struct SettingCheck {
    std::string side, name, setting, check;
    bool works = false;
    double differenceDb = 0, gainDb = 0;
};

struct ChoiceRow {
    std::string name;
    int block = 0;
    double periodNs = 0;
    Quartiles change;  // the block right after a change of choice
    double changeWorst = 0;
    Quartiles next;    // the block after that
    double nextWorst = 0;
};

struct PairRow {
    std::string ours, peer, kind, peerNote;
    Input input = Input::Noise;
    int block = 0;
    double rate = 0;
    bool settingsWork = true;
    Quartiles ratio, oursNs, peerNs, tailRatio;
    double oursTailOverNoise = 0, peerTailOverNoise = 0;
    Role role = Role::Goal;
    // "met" or "NOT MET" for a goal; a floor is not to be met.
    const char* goalText() const { return role == Role::Floor ? "floor" : meetsGoal(ratio) ? "met" : "NOT MET"; }
};

// One switch, mode or choice value, set alone over a deliverable's working
// setting and timed against it (see Bench::runVariants).
struct VariantRow {
    std::string name, variant;
    bool unchangedSignal = false;  // the output is the working setting's, bit for bit
    bool gainOfInput = false;      // the output is the input times one constant
    double ns = 0, overWorking = 0, overPeer = 0, overPassThrough = 0;
};

class Bench {
public:
    explicit Bench(const Options& o) : options_(o) {}

    // Every built deliverable over the standard parameter sets, alone.
    void runOwnTable() {
        for (const auto& d : qvtest::builtDeliverables()) {
            if (!options_.only.empty() && d.name != options_.only) continue;
            const bool privateBus = privateBusCopy(d.name) != nullptr;
            for (int block : options_.blocks) {
                for (const auto& set : qvtools::standardParamSets()) {
                    if (set.name == "random2") continue;  // one random set is enough for timing
                    OwnRow row{d.name, set.name, privateBus ? "bus of this build" : "", block, benchRate(d.name), {}, 0};
                    std::string error;
                    auto p = openSet(d.name, set, block, &error);
                    if (!p) {
                        std::fprintf(stderr, "%s: %s\n", d.name.c_str(), error.c_str());
                        continue;
                    }
                    measureOwn(row, *p);
                    own_.push_back(row);
                }
            }
            if (const AlgorithmSelector* selector = algorithmSelectorOf(d.name.c_str())) {
                for (int block : options_.blocks) measureChoiceChanges(d, *selector, block);
            }
            std::fprintf(stderr, "timed %s\n", d.name.c_str());
        }
    }

    // A library with an algorithm selector: the block right after each change
    // of choice (the new algorithm's set-up, the clearing of what the old one
    // used, a knob reset when set from the audio thread, as here) beside the
    // block after it, going through every choice in order, in rounds.
    void measureChoiceChanges(const qvtest::Deliverable& d, const AlgorithmSelector& selector, int block) {
        const double rate = benchRate(d.name);
        std::string error;
        auto lib = qvtest::Library::load(d.path, &error);
        qvtest::HostOptions options;
        options.hook = [](int32_t opcode, int32_t, intptr_t, void*, float, intptr_t& answer) {
            answer = opcode == vst::kHostVersion ? 2400 : 0;  // nothing logged: the log would allocate
            return true;
        };
        auto in = lib ? qvtest::Instance::create(lib, options) : nullptr;
        if (!in) {
            std::fprintf(stderr, "%s: %s\n", d.name.c_str(), lib ? "no instance" : error.c_str());
            return;
        }
        in->dispatch(kOpOpen);
        in->setSampleRate(static_cast<float>(rate));
        in->setBlockSize(block);
        in->resume();
        constexpr int kRounds = 8;
        const auto noise = qvtools::makeSignal(qvtools::SignalKind::Noise, 2 * block, rate, 13);
        std::vector<float> inL(noise.left.begin(), noise.left.begin() + block), inR(noise.right.begin(), noise.right.begin() + block);
        std::vector<float> outL(block), outR(block);
        float* ins[2] = {inL.data(), inR.data()};
        float* outs[2] = {outL.data(), outR.data()};
        const int count = kRounds * selector.choices;
        std::vector<double> change(count), after(count);
        const auto timeBlock = [&] {
            const auto t0 = std::chrono::steady_clock::now();
            in->processReplacing(ins, outs, block);
            return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        };
        in->processReplacing(ins, outs, block);  // the first block prepares
        for (int n = 0; n < count; ++n) {
            in->setParameter(selector.parameter, selectorValue(selector, n % selector.choices));
            change[n] = timeBlock();
            after[n] = timeBlock();
        }
        const double period = 1e9 * block / rate;
        choiceRows_.push_back({d.name, block, period, quartilesOf(change), *std::max_element(change.begin(), change.end()),
                               quartilesOf(after), *std::max_element(after.begin(), after.end())});
    }

    // The block after a change of choice beside the next one, % of the block period.
    void printChoiceChanges() const {
        std::printf("\nChanges of algorithm, set from the audio thread between blocks, every choice in turn: the\n"
                    "block right after each change beside the block after that; %% of the block period.\n\n");
        std::printf("%-14s %5s %7s %16s %16s %16s\n", "deliverable", "block", "changes", "median after/next",
                    "q3 after/next", "worst after/next");
        for (const ChoiceRow& r : choiceRows_) {
            const auto pct = [&r](double ns) { return 100.0 * ns / r.periodNs; };
            std::printf("%-14s %5d %7d %7.3f / %6.3f %7.3f / %6.3f %7.3f / %6.3f\n", r.name.c_str(), r.block,
                        r.change.count, pct(r.change.median), pct(r.next.median), pct(r.change.q3), pct(r.next.q3),
                        pct(r.changeWorst), pct(r.nextWorst));
        }
    }

    void runPairs() {
        for (const Pair& pair : kPairs) {
            if (!options_.only.empty() && pair.ours != options_.only) continue;
            std::vector<std::pair<const Peer*, std::vector<Setting>>> steps;
            for (const ChainedPeer& step : peerSteps(pair)) {
                if (const Peer* peer = findPeer(step.peer)) steps.emplace_back(peer, step.setting);
            }
            if (steps.size() != pair.then.size() + 1) continue;
            if (qvtest::deliverablePath(pair.ours).empty()) continue;
            const double rate = benchRate(pair.ours);
            const bool oursWorks = checkSetting("ours", pair.ours, pair.oursSetting, pair.oursCheck, pair.input, rate, nullptr);
            bool peerWorks = true;
            for (const auto& [peer, setting] : steps) {
                // Every peer of a chain on its own: each part must do its work.
                peerWorks = checkSetting("peer", peer->id, setting, Check::SignalChange, pair.input, rate, peer) && peerWorks;
            }
            const std::string label = peerLabel(pair);
            for (int block : options_.blocks) {
                PairRow row{oursLabel(pair), label, pair.kind, "", pair.input, block, rate, oursWorks && peerWorks, {}, {}, {}, {}, 0, 0,
                            pair.role};
                std::string error;
                auto ours = openOurs(pair.ours, pair.oursSetting, block, &error);
                if (!ours) {
                    std::fprintf(stderr, "%s: %s\n", pair.ours, error.c_str());
                    break;
                }
                auto theirs = openPeerChain(steps, rate, block, &row.peerNote, &error);
                if (!theirs) {
                    std::fprintf(stderr, "peer %s: %s\n", label.c_str(), error.c_str());
                    break;
                }
                measurePair(row, *ours, *theirs);
                pairs_.push_back(row);
            }
            std::fprintf(stderr, "timed %s with %s\n", pair.ours, label.c_str());
        }
    }


    // Every value of every switch, mode and choice parameter of each
    // deliverable, one at a time over its working setting (the first pair's;
    // key-bus choices at their first bus only), timed at 64-frame blocks in one
    // interleaved run with the working setting itself, the row's peer and a
    // stereo pass-through (cmt's amp_stereo at unity gain), so the machine's
    // drift hits all alike. Each variant is checked against the working
    // setting's output (a variant that changes nothing is named so) and against
    // the input (a plain gain of it should cost little more than a copy).
    void runVariants() {
        constexpr int kBlock = 64;
        for (const auto& d : qvtest::builtDeliverables()) {
            if (!options_.only.empty() && d.name != options_.only) continue;
            const Pair* pair = nullptr;
            for (const Pair& candidate : kPairs)
                if (d.name == candidate.ours) {
                    pair = &candidate;
                    break;
                }
            const std::vector<Setting> working = pair ? pair->oursSetting : std::vector<Setting>{};
            const double rate = benchRate(d.name);
            std::string error;
            std::vector<Variant> variants = variantsOf(d.name, working, rate, &error);
            if (!error.empty()) {
                std::fprintf(stderr, "%s: %s\n", d.name.c_str(), error.c_str());
                continue;
            }
            // Processors in turn order: the working setting, each variant, the peer, the pass-through.
            // The defaults too: a deliverable at rest should cost little more than a copy.
            variants.push_back({-1, 0.0f, "defaults"});
            std::vector<std::unique_ptr<Processor>> procs;
            procs.push_back(openOurs(d.name, working, kBlock, &error));
            for (const Variant& v : variants) procs.push_back(openVariant(d.name, working, v, rate, kBlock, &error));
            for (const auto& p : procs)
                if (!p) {
                    std::fprintf(stderr, "%s: %s\n", d.name.c_str(), error.c_str());
                    procs.clear();
                    break;
                }
            if (procs.empty()) continue;
            const size_t peerAt = procs.size();
            if (pair) {
                std::vector<std::pair<const Peer*, std::vector<Setting>>> steps;
                for (const ChainedPeer& step : peerSteps(*pair))
                    if (const Peer* peer = findPeer(step.peer)) steps.emplace_back(peer, step.setting);
                std::string note;
                if (steps.size() == pair->then.size() + 1)
                    if (auto p = openPeerChain(steps, rate, kBlock, &note, &error)) procs.push_back(std::move(p));
            }
            const bool hasPeer = procs.size() > peerAt;
            const size_t passAt = procs.size();
            if (const Peer* amp = findPeer("amp_stereo")) {
                std::string note;
                if (auto p = openPeer(*amp, {{"Gain", "1"}}, rate, kBlock, &note, &error)) procs.push_back(std::move(p));
            }
            const bool hasPass = procs.size() > passAt;

            // What each variant does to the signal: half a second of noise
            // through fresh instances (the timed ones stay untouched).
            const int checkFrames = static_cast<int>(0.5 * rate) / kBlock * kBlock;
            const auto noise = qvtools::makeSignal(qvtools::SignalKind::Noise, checkFrames, rate, 31);
            const auto render = [&](Processor& p) {
                qvtools::StereoSignal out{"out", std::vector<float>(checkFrames), std::vector<float>(checkFrames)};
                for (int pos = 0; pos < checkFrames; pos += kBlock)
                    p.run(noise.left.data() + pos, noise.right.data() + pos, out.left.data() + pos,
                          out.right.data() + pos, kBlock);
                return out;
            };
            std::string ignored;
            auto fresh = openOurs(d.name, working, kBlock, &ignored);
            const auto base = fresh ? render(*fresh) : noise;

            // Interleaved turns, the starting processor rotating.
            const int turnFrames = std::max(kBlock, static_cast<int>(options_.variantSeconds * rate) / kBlock * kBlock);
            const int noiseFrames = std::max(turnFrames, static_cast<int>(2 * rate) / kBlock * kBlock);
            const auto feedSignal = qvtools::makeSignal(qvtools::SignalKind::Noise, noiseFrames, rate, 11);
            std::vector<Feed> feeds(procs.size(), Feed{&feedSignal});
            std::vector<float> outL(kBlock), outR(kBlock);
            const int warmFrames = static_cast<int>(options_.warmSeconds * rate) / kBlock * kBlock;
            for (size_t k = 0; k < procs.size(); ++k)
                runFrames(*procs[k], feeds[k], warmFrames, kBlock, outL.data(), outR.data());
            std::vector<std::vector<double>> ns(procs.size());
            for (int r = 0; r < options_.variantReps; ++r)
                for (size_t j = 0; j < procs.size(); ++j) {
                    const size_t k = (j + static_cast<size_t>(r)) % procs.size();
                    ns[k].push_back(timeTurn(*procs[k], feeds[k], turnFrames, kBlock, outL.data(), outR.data()));
                }
            const auto ratioOf = [&](size_t a, size_t b) {
                std::vector<double> ratios;
                for (size_t r = 0; r < ns[a].size(); ++r) ratios.push_back(ns[a][r] / ns[b][r]);
                return quartilesOf(ratios).median;
            };
            const auto row = [&](const std::string& label, size_t k) {
                VariantRow v{d.name, label};
                v.ns = quartilesOf(ns[k]).median;
                v.overWorking = ratioOf(k, 0);
                v.overPeer = hasPeer ? ratioOf(k, peerAt) : 0;
                v.overPassThrough = hasPass ? ratioOf(k, passAt) : 0;
                return v;
            };
            VariantRow workingRow = row("working setting", 0);
            workingRow.gainOfInput = isGainOf(base, noise);
            variantRows_.push_back(workingRow);
            for (size_t i = 0; i < variants.size(); ++i) {
                VariantRow v = row(variants[i].label, i + 1);
                std::string e;
                if (auto p = openVariant(d.name, working, variants[i], rate, kBlock, &e)) {
                    const auto out = render(*p);
                    v.unchangedSignal = out.left == base.left && out.right == base.right;
                    v.gainOfInput = isGainOf(out, noise);
                }
                variantRows_.push_back(v);
            }
            std::fprintf(stderr, "timed %zu variants of %s\n", variants.size(), d.name.c_str());
        }
    }

    void print() const {
        if (!own_.empty()) printOwn();
        if (!choiceRows_.empty()) printChoiceChanges();
        if (options_.peers) printPairs();
        if (!variantRows_.empty()) printVariants();
    }

    // Instruction counts under callgrind, no timing: for each pair row's
    // working setting (unless --no-peers) and each of the own table's sets
    // (unless --no-sets), the warm-up, `seconds` of the input and the silent
    // tail each counted in a dump of their own ("noise 24000 frames, block
    // 64: QV-Name (setting)"); tools/bench/tailcount.sh runs it and prints
    // per frame. The pairs' tail follows half a second more of the input, as
    // in measurePair; the sets' tail follows the noise, as in measureOwn.
    void countTails() {
        if (!QVBENCH_COUNTS) std::fprintf(stderr, "qvbench: built without valgrind/callgrind.h, nothing is marked\n");
        std::vector<std::string> done;
        for (const Pair& pair : options_.peers ? kPairs : std::vector<Pair>{}) {
            if (!options_.only.empty() && pair.ours != options_.only) continue;
            const std::string label = oursLabel(pair) + " (" + settingText(pair.oursSetting) + ")";
            if (std::find(done.begin(), done.end(), label) != done.end()) continue;  // one row per setting
            done.push_back(label);
            if (qvtest::deliverablePath(pair.ours).empty()) continue;
            for (int block : options_.blocks) {
                std::string error;
                auto ours = openOurs(pair.ours, pair.oursSetting, block, &error);
                if (!ours) {
                    std::fprintf(stderr, "%s: %s\n", pair.ours, error.c_str());
                    break;
                }
                countTail(*ours, label, pair.input, benchRate(pair.ours), block, 0.5);
            }
        }
        for (const auto& d : options_.sets ? qvtest::builtDeliverables() : std::vector<qvtest::Deliverable>{}) {
            if (!options_.only.empty() && d.name != options_.only) continue;
            for (const auto& set : qvtools::standardParamSets()) {
                if (set.name == "random2") continue;  // as in the own table
                for (int block : options_.blocks) {
                    std::string error;
                    auto p = openSet(d.name, set, block, &error);
                    if (!p) {
                        std::fprintf(stderr, "%s: %s\n", d.name.c_str(), error.c_str());
                        break;
                    }
                    countTail(*p, d.name + " (" + set.name + " set)", Input::Noise, benchRate(d.name), block, 0.0);
                }
            }
        }
    }

    void write() const {
        ::mkdir(options_.outDir.c_str(), 0777);
        std::ofstream csv(options_.outDir + "/bench.csv");
        csv << "kind,name,params,block,rate,blocks,mean_ns,p99_ns,worst_ns,mean_pct,p99_pct,worst_pct,x_realtime,tail_ratio,note,burst_ns,other_ns\n";
        std::ostringstream json;
        json << "{\n  \"runs\": [\n";
        for (size_t i = 0; i < own_.size(); ++i) {
            const OwnRow& r = own_[i];
            char line[640];
            std::snprintf(line, sizeof line, "ours,%s,%s,%d,%.0f,%d,%.1f,%.1f,%.1f,%.4f,%.4f,%.4f,%.2f,%.4f,\"%s\",%.1f,%.1f\n",
                          r.name.c_str(), r.params.c_str(), r.block, r.rate, r.noise.blocks, r.noise.meanNs,
                          r.noise.p99Ns, r.noise.worstNs, r.pct(r.noise.meanNs), r.pct(r.noise.p99Ns),
                          r.pct(r.noise.worstNs), r.xRealTime(), r.tailRatio, r.note.c_str(), r.noise.periodic.burstNs,
                          r.noise.periodic.otherNs);
            csv << line;
            std::snprintf(line, sizeof line,
                          "    {\"kind\": \"ours\", \"name\": \"%s\", \"params\": \"%s\", \"block\": %d, \"rate\": %.0f, "
                          "\"blocks\": %d, \"mean_ns\": %.1f, \"p99_ns\": %.1f, \"worst_ns\": %.1f, \"mean_pct\": %.4f, "
                          "\"p99_pct\": %.4f, \"worst_pct\": %.4f, \"x_realtime\": %.2f, \"tail_ratio\": %.4f, \"note\": \"%s\", "
                          "\"burst_ns\": %.1f, \"other_ns\": %.1f}%s\n",
                          r.name.c_str(), r.params.c_str(), r.block, r.rate, r.noise.blocks, r.noise.meanNs,
                          r.noise.p99Ns, r.noise.worstNs, r.pct(r.noise.meanNs), r.pct(r.noise.p99Ns),
                          r.pct(r.noise.worstNs), r.xRealTime(), r.tailRatio, r.note.c_str(), r.noise.periodic.burstNs,
                          r.noise.periodic.otherNs,
                          i + 1 < own_.size() ? "," : "");
            json << line;
        }
        json << "  ],\n  \"settings\": [\n";
        for (size_t i = 0; i < checks_.size(); ++i) {
            const SettingCheck& c = checks_[i];
            json << "    {\"side\": \"" << c.side << "\", \"name\": \"" << c.name << "\", \"setting\": \"" << c.setting
                 << "\", \"check\": \"" << c.check << "\", \"works\": " << (c.works ? "true" : "false")
                 << ", \"difference_db\": " << jsonNumber(c.differenceDb) << ", \"gain_db\": " << jsonNumber(c.gainDb)
                 << "}" << (i + 1 < checks_.size() ? "," : "") << "\n";
        }
        json << "  ],\n  \"pairs\": [\n";
        std::ofstream pcsv(options_.outDir + "/bench_pairs.csv");
        pcsv << "ours,peer,kind,input,block,rate,turns,ours_ns,peer_ns,ratio_median,ratio_q1,ratio_q3,ratio_iqr,"
                "tail_ratio_median,ours_tail_over_noise,peer_tail_over_noise,goal_met,settings_work,peer_note,role\n";
        for (size_t i = 0; i < pairs_.size(); ++i) {
            const PairRow& r = pairs_[i];
            char line[768];
            std::snprintf(line, sizeof line, "%s,%s,%s,%s,%d,%.0f,%d,%.1f,%.1f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%d,%d,\"%s\",%s\n",
                          r.ours.c_str(), r.peer.c_str(), r.kind.c_str(), inputName(r.input), r.block, r.rate, r.ratio.count,
                          r.oursNs.median, r.peerNs.median, r.ratio.median, r.ratio.q1, r.ratio.q3, r.ratio.spread(),
                          r.tailRatio.median, r.oursTailOverNoise, r.peerTailOverNoise, meetsGoal(r.ratio) ? 1 : 0,
                          r.settingsWork ? 1 : 0, r.peerNote.c_str(), r.role == Role::Floor ? "floor" : "goal");
            pcsv << line;
            std::snprintf(line, sizeof line,
                          "    {\"ours\": \"%s\", \"peer\": \"%s\", \"kind\": \"%s\", \"input\": \"%s\", \"block\": %d, \"rate\": %.0f, "
                          "\"turns\": %d, \"ours_ns\": %.1f, \"peer_ns\": %.1f, \"ours_over_theirs\": %.4f, "
                          "\"ratio_q1\": %.4f, \"ratio_q3\": %.4f, \"ratio_iqr\": %.4f, \"tail_ours_over_theirs\": %.4f, "
                          "\"ours_tail_over_noise\": %.4f, \"peer_tail_over_noise\": %.4f, \"goal_met\": %s, "
                          "\"settings_work\": %s, \"peer_note\": \"%s\", \"role\": \"%s\"}%s\n",
                          r.ours.c_str(), r.peer.c_str(), r.kind.c_str(), inputName(r.input), r.block, r.rate, r.ratio.count,
                          r.oursNs.median, r.peerNs.median, r.ratio.median, r.ratio.q1, r.ratio.q3, r.ratio.spread(),
                          r.tailRatio.median, r.oursTailOverNoise, r.peerTailOverNoise,
                          meetsGoal(r.ratio) ? "true" : "false", r.settingsWork ? "true" : "false", r.peerNote.c_str(),
                          r.role == Role::Floor ? "floor" : "goal", i + 1 < pairs_.size() ? "," : "");
            json << line;
        }
        json << "  ],\n  \"variants\": [\n";
        std::ofstream vcsv(options_.outDir + "/bench_variants.csv");
        vcsv << "name,variant,ns,over_working,over_peer,over_pass_through,unchanged_signal,gain_of_input\n";
        for (size_t i = 0; i < variantRows_.size(); ++i) {
            const VariantRow& r = variantRows_[i];
            vcsv << r.name << ",\"" << r.variant << "\"," << r.ns << "," << r.overWorking << "," << r.overPeer << ","
                 << r.overPassThrough << "," << r.unchangedSignal << "," << r.gainOfInput << "\n";
            json << "    {\"name\": \"" << r.name << "\", \"variant\": \"" << r.variant << "\", \"ns\": "
                 << jsonNumber(r.ns) << ", \"over_working\": " << jsonNumber(r.overWorking)
                 << ", \"over_peer\": " << jsonNumber(r.overPeer) << ", \"over_pass_through\": "
                 << jsonNumber(r.overPassThrough) << ", \"unchanged_signal\": " << (r.unchangedSignal ? "true" : "false")
                 << ", \"gain_of_input\": " << (r.gainOfInput ? "true" : "false") << "}"
                 << (i + 1 < variantRows_.size() ? "," : "") << "\n";
        }
        json << "  ]\n}\n";
        std::ofstream(options_.outDir + "/bench.json") << json.str();
        std::printf("\nwritten: %s/bench.csv, %s/bench_pairs.csv, %s/bench.json\n", options_.outDir.c_str(),
                    options_.outDir.c_str(), options_.outDir.c_str());
    }

private:
    // A deliverable in one of the standard sets, kept working (see keepWorking).
    static std::unique_ptr<VstProcessor> openSet(const std::string& name, const qvtools::ParamSet& set, int block,
                                                 std::string* error) {
        const bool privateBus = privateBusCopy(name) != nullptr;
        return VstProcessor::create(oursPath(name), benchRate(name), block,
                                    [&](qvtest::Instance& in, std::string*) {
                                        qvtools::applyParamSet(in, set);
                                        keepWorking(in, privateBus);
                                        return true;
                                    },
                                    error);
    }

    void countTail(Processor& p, const std::string& label, Input input, double rate, int block, double settleSeconds) {
        const int frames = std::max(block, static_cast<int>(options_.seconds * rate) / block * block);
        const int warmFrames = static_cast<int>(options_.warmSeconds * rate) / block * block;
        const int tailFrames = static_cast<int>(options_.tailSeconds * rate) / block * block;
        const int inputFrames = std::max(frames, static_cast<int>(4 * rate) / block * block);
        const auto signal = makeInput(input, inputFrames, rate, 11);
        const qvtools::StereoSignal zeros{"zeros", std::vector<float>(tailFrames), std::vector<float>(tailFrames)};
        std::vector<float> outL(block), outR(block);
        Feed feed{&signal}, silence{&zeros};
        char inputMark[256], tailMark[256];
        // The part first: a long setting may be cut short.
        std::snprintf(inputMark, sizeof inputMark, "%s %d frames, block %d: %s", inputName(input), frames, block,
                      label.c_str());
        std::snprintf(tailMark, sizeof tailMark, "tail %d frames, block %d: %s", tailFrames, block, label.c_str());
        runFrames(p, feed, warmFrames, block, outL.data(), outR.data());
#if QVBENCH_COUNTS
        CALLGRIND_ZERO_STATS;
#endif
        runFrames(p, feed, frames, block, outL.data(), outR.data());
#if QVBENCH_COUNTS
        CALLGRIND_DUMP_STATS_AT(inputMark);
#endif
        runFrames(p, feed, static_cast<int>(settleSeconds * rate) / block * block, block, outL.data(), outR.data());
#if QVBENCH_COUNTS
        CALLGRIND_ZERO_STATS;
#endif
        runFrames(p, silence, tailFrames, block, outL.data(), outR.data());
#if QVBENCH_COUNTS
        CALLGRIND_DUMP_STATS_AT(tailMark);
#endif
        std::printf("%s\n%s\n", inputMark, tailMark);
    }

    // A parameter value to try: the parameter's index, its normalised value
    // and how it reads ("Det HP=On").
    struct Variant {
        int32_t index;
        float value;
        std::string label;
    };

    // The switch, mode and choice values of a deliverable other than its
    // working setting's. Switches (the parameter properties' switch flag) take
    // both values; integer parameters take every value when they have at most
    // 17, and when their text is not a number (a choice list) however many;
    // key-bus choices only their first two (off and one bus).
    static std::vector<Variant> variantsOf(const std::string& name, const std::vector<Setting>& working, double rate,
                                           std::string* error) {
        std::vector<Variant> variants;
        auto lib = qvtest::Library::load(oursPath(name), error);
        if (!lib) return variants;
        auto in = qvtest::Instance::create(lib);
        if (!in) {
            *error = "no instance";
            return variants;
        }
        in->dispatch(kOpOpen);
        in->setSampleRate(static_cast<float>(rate));
        for (const Setting& s : working)
            if (!setByDisplay(*in, s, error)) return variants;
        error->clear();
        for (int32_t i = 0; i < in->effect()->numParams; ++i) {
            vst::ParameterProperties props{};
            if (in->dispatch(vst::kOpGetParameterProperties, i, 0, &props) == 0) continue;
            const std::string param = in->parameterName(i);
            const float current = in->getParameter(i);
            std::vector<float> values;
            if (props.flags & vst::kParamIsSwitch) {
                values = {0.0f, 1.0f};
            } else if ((props.flags & vst::kParamUsesFloatStep) && props.stepFloat > 0.0f) {
                const int span = static_cast<int>(std::lround(1.0 / static_cast<double>(props.stepFloat)));
                in->setParameter(i, 0.0f);
                const bool choice = !leadingNumberOk(in->parameterDisplay(i).c_str());
                in->setParameter(i, current);
                if (span > 16 && !choice) continue;
                const bool bus = param.find("Key") != std::string::npos || param.find("Bus") != std::string::npos;
                const int last = bus ? std::min(span, 1) : span;
                for (int k = 0; k <= last; ++k) values.push_back(static_cast<float>(k) / static_cast<float>(span));
            }
            for (float v : values) {
                in->setParameter(i, v);
                const std::string shown = in->parameterDisplay(i);
                in->setParameter(i, current);
                if (shown == in->parameterDisplay(i)) continue;  // the working setting's own value
                variants.push_back({i, v, param + "=" + shown});
            }
        }
        return variants;
    }

    static std::unique_ptr<Processor> openVariant(const std::string& name, const std::vector<Setting>& working,
                                                  const Variant& v, double rate, int block, std::string* error) {
        return VstProcessor::create(oursPath(name), rate, block,
                                    [&](qvtest::Instance& in, std::string* e) {
                                        if (v.index < 0) return true;  // the defaults
                                        for (const Setting& s : working)
                                            if (!setByDisplay(in, s, e)) return false;
                                        in.setParameter(v.index, v.value);
                                        return true;
                                    },
                                    error);
    }

    // The output is the input times one constant (1 included), to float precision.
    static bool isGainOf(const qvtools::StereoSignal& out, const qvtools::StereoSignal& in) {
        double gain = 0;
        bool haveGain = false;
        for (int ch = 0; ch < 2; ++ch) {
            const auto& x = ch == 0 ? in.left : in.right;
            const auto& y = ch == 0 ? out.left : out.right;
            for (size_t i = 0; i < x.size(); ++i) {
                if (x[i] == 0.0f) {
                    if (y[i] != 0.0f) return false;
                    continue;
                }
                const double g = static_cast<double>(y[i]) / x[i];
                if (!haveGain) {
                    gain = g;
                    haveGain = true;
                } else if (std::fabs(g - gain) > 1e-6 * std::max(1.0, std::fabs(gain))) {
                    return false;
                }
            }
        }
        return haveGain;
    }

    static std::string jsonNumber(double v) {
        if (!std::isfinite(v)) return "null";
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", v);
        return text;
    }

    static const Peer* findPeer(const std::string& id) {
        for (const Peer& p : kPeers)
            if (id == p.id) return &p;
        return nullptr;
    }

    // The standard sets reach every corner of a plug-in's range; two of them
    // would time no work at all: bypass (the max set switches it on) and, on a
    // library that would write the machine-wide key bus, a key send.
    static void keepWorking(qvtest::Instance& in, bool privateBus) {
        for (int32_t i = 0; i < in.effect()->numParams; ++i) {
            const std::string name = in.parameterName(i);
            if (name == "Bypass" || (name == "Key Send" && !privateBus)) in.setParameter(i, 0.0f);
        }
    }

    void measureOwn(OwnRow& row, Processor& p) {
        const int block = row.block;
        const int frames = std::max(block, static_cast<int>(options_.seconds * row.rate) / block * block);
        const int warmFrames = static_cast<int>(options_.warmSeconds * row.rate) / block * block;
        const int tailFrames = static_cast<int>(options_.tailSeconds * row.rate) / block * block;
        const auto noise = qvtools::makeSignal(qvtools::SignalKind::Noise, frames + warmFrames, row.rate, 11);
        const qvtools::StereoSignal zeros{"zeros", std::vector<float>(tailFrames), std::vector<float>(tailFrames)};
        std::vector<float> outL(block), outR(block);
        std::vector<double> times(std::max(frames, tailFrames) / block);
        Feed feed{&noise};
        runFrames(p, feed, warmFrames, block, outL.data(), outR.data());
        // Whole blocks per burst period: the burst falls on the last sample of
        // each period counted from the start of processing, so on the block
        // n whose end, warmFrames + (n + 1) block, is a multiple of the period.
        const int period = burstPeriod(row.name);
        const int phases = period > 0 && period % block == 0 ? period / block : 0;
        const int burstPhase = phases > 0 ? (phases - (warmFrames / block + 1) % phases) % phases : -1;
        row.noise = timeBlocks(p, feed, frames, block, outL.data(), outR.data(), times, phases, burstPhase);
        Feed silence{&zeros};
        const BlockStats tail = timeBlocks(p, silence, tailFrames, block, outL.data(), outR.data(), times);
        row.tailRatio = row.noise.meanNs > 0 ? tail.meanNs / row.noise.meanNs : 0;
    }

    // Runs one second of noise through a fresh instance in the working setting
    // and measures the last half second, after attack and release have settled.
    bool checkSetting(const char* side, const char* name, const std::vector<Setting>& setting, Check check,
                      Input input, double rate, const Peer* peer) {
        for (const SettingCheck& c : checks_)
            if (c.name == name && c.setting == settingText(setting)) return c.works;
        SettingCheck result{side, name, settingText(setting), "", false, 0, 0};
        constexpr int kBlock = 512;
        const int frames = static_cast<int>(rate) / kBlock * kBlock;
        const int from = frames / 2 / kBlock * kBlock;
        std::string error, note;
        auto p = peer ? openPeer(*peer, setting, rate, kBlock, &note, &error) : openOurs(name, setting, kBlock, &error);
        if (!p) {
            result.check = "cannot open: " + error;
            checks_.push_back(result);
            return false;
        }
        const auto noise = makeInput(input, frames, rate, 21);
        std::vector<float> outL(frames), outR(frames);
        for (int pos = 0; pos < frames; pos += kBlock)
            p->run(noise.left.data() + pos, noise.right.data() + pos, outL.data() + pos, outR.data() + pos, kBlock);
        const SignalChange change = signalChange(noise.left.data() + from, noise.right.data() + from, outL.data() + from,
                                                 outR.data() + from, frames - from);
        result.differenceDb = change.differenceDb;
        result.gainDb = change.gainDb;
        char text[160];
        if (check == Check::KeyBusPeak) {
            // The copy's bus holds the peak of the last block, both channels.
            float peak = 0;
            for (int i = frames - kBlock; i < frames; ++i)
                peak = std::max(peak, std::max(std::fabs(noise.left[i]), std::fabs(noise.right[i])));
            const float level = kiv::KeyBus::read(1);
            result.works = level == peak && peak > 0;
            std::snprintf(text, sizeof text, "bus A holds %.2f dBFS, last block's peak %.2f dBFS", 20 * std::log10(level),
                          20 * std::log10(peak));
        } else if (check == Check::Unchanged) {
            result.works = std::equal(outL.begin(), outL.end(), noise.left.begin()) &&
                           std::equal(outR.begin(), outR.end(), noise.right.begin());
            std::snprintf(text, sizeof text, "output %s the input", result.works ? "is" : "is not");
        } else {
            result.works = changesMeasurably(change);
            std::snprintf(text, sizeof text, "difference %.1f dB, gain %+.1f dB", change.differenceDb, change.gainDb);
        }
        result.check = text;
        checks_.push_back(result);
        return result.works;
    }

    void measurePair(PairRow& row, Processor& ours, Processor& theirs) {
        const int block = row.block;
        const int turnFrames = std::max(block, static_cast<int>(options_.seconds * row.rate) / block * block);
        const int warmFrames = static_cast<int>(options_.warmSeconds * row.rate) / block * block;
        const int tailFrames = static_cast<int>(options_.tailSeconds * row.rate) / block * block;
        // Four seconds of input looped: longer than any detector's memory.
        const int noiseFrames = std::max(turnFrames, static_cast<int>(4 * row.rate) / block * block);
        const auto noise = makeInput(row.input, noiseFrames, row.rate, 11);
        const qvtools::StereoSignal zeros{"zeros", std::vector<float>(tailFrames), std::vector<float>(tailFrames)};
        std::vector<float> outL(block), outR(block);
        Processor* side[2] = {&ours, &theirs};
        Feed feed[2] = {{&noise}, {&noise}};
        for (int s = 0; s < 2; ++s) runFrames(*side[s], feed[s], warmFrames, block, outL.data(), outR.data());

        std::vector<double> ratios, oursNs, peerNs;
        for (int r = 0; r < options_.reps; ++r) {
            double ns[2];
            // Alternate who goes first, so neither side always gets the warmer cache or clock.
            for (int k = 0; k < 2; ++k) {
                const int s = (r + k) % 2;
                ns[s] = timeTurn(*side[s], feed[s], turnFrames, block, outL.data(), outR.data());
            }
            ratios.push_back(ns[0] / ns[1]);
            oursNs.push_back(ns[0]);
            peerNs.push_back(ns[1]);
        }
        row.ratio = quartilesOf(ratios);
        row.oursNs = quartilesOf(oursNs);
        row.peerNs = quartilesOf(peerNs);

        // The silent tail: half a second of noise, then the zeros, timed.
        // Each side's tail is set against as long a stretch of its noise
        // timed just before it (after the half second, which warms it up
        // again after the other side's turn), not against the turns above:
        // the machine may have run at another speed then, and a stretch of
        // another length meets the machine's interruptions in another
        // proportion, which for a cheap plug-in is the whole difference.
        const int settleFrames = static_cast<int>(0.5 * row.rate) / block * block;
        const int beforeFrames = std::max(block, tailFrames);
        std::vector<double> tailRatios, tailOverNoise[2];
        for (int r = 0; r < options_.tailReps; ++r) {
            double ns[2];
            for (int k = 0; k < 2; ++k) {
                const int s = (r + k) % 2;
                runFrames(*side[s], feed[s], settleFrames, block, outL.data(), outR.data());
                const double noiseNs = timeTurn(*side[s], feed[s], beforeFrames, block, outL.data(), outR.data());
                Feed silence{&zeros};
                ns[s] = timeTurn(*side[s], silence, tailFrames, block, outL.data(), outR.data());
                tailOverNoise[s].push_back(ns[s] / noiseNs);
            }
            tailRatios.push_back(ns[0] / ns[1]);
        }
        row.tailRatio = quartilesOf(tailRatios);
        row.oursTailOverNoise = quartilesOf(tailOverNoise[0]).median;
        row.peerTailOverNoise = quartilesOf(tailOverNoise[1]).median;
    }

    void printOwn() const {
        std::printf("\nEach deliverable alone: noise on both channels, %.1f s per run after %.2f s warm-up, then %.0f s of\n"
                    "zeros; %% of the block period. Bypass stays off in every set. x RT: times faster than real time\n"
                    "(default set / slowest set); tail: mean block of the zeros over the mean noise block (worst set).\n\n",
                    options_.seconds, options_.warmSeconds, options_.tailSeconds);
        std::printf("%-14s %5s %6s %10s %10s %8s %8s %8s %7s  %s\n", "deliverable", "block", "rate", "x RT def",
                    "x RT min", "mean %", "p99 %", "worst %", "tail", "slowest set");
        std::vector<std::string> names;
        for (const auto& r : own_)
            if (std::find(names.begin(), names.end(), r.name) == names.end()) names.push_back(r.name);
        for (const auto& name : names) {
            for (int block : options_.blocks) {
                const OwnRow* def = nullptr;
                const OwnRow* slowest = nullptr;
                double mean = 0, p99 = 0, worst = 0, tail = 0;
                for (const auto& r : own_) {
                    if (r.name != name || r.block != block) continue;
                    if (r.params == "default") def = &r;
                    if (!slowest || r.noise.meanNs > slowest->noise.meanNs) slowest = &r;
                    mean = std::max(mean, r.pct(r.noise.meanNs));
                    p99 = std::max(p99, r.pct(r.noise.p99Ns));
                    worst = std::max(worst, r.pct(r.noise.worstNs));
                    tail = std::max(tail, r.tailRatio);
                }
                if (!slowest) continue;
                std::printf("%-14s %5d %5.1fk %10.1f %10.1f %8.3f %8.3f %8.3f %7.2f  %s%s\n", name.c_str(), block,
                            slowest->rate / 1000, def ? def->xRealTime() : 0.0, slowest->xRealTime(), mean, p99, worst,
                            tail, slowest->params.c_str(), slowest->note.empty() ? "" : (" (" + slowest->note + ")").c_str());
            }
        }
        printBursts();
        if (options_.detail) {
            std::printf("\nEvery run:\n%-14s %5s %-8s %10s %8s %8s %8s %7s\n", "name", "block", "params", "x RT", "mean %",
                        "p99 %", "worst %", "tail");
            for (const auto& r : own_)
                std::printf("%-14s %5d %-8s %10.1f %8.3f %8.3f %8.3f %7.2f\n", r.name.c_str(), r.block, r.params.c_str(),
                            r.xRealTime(), r.pct(r.noise.meanNs), r.pct(r.noise.p99Ns), r.pct(r.noise.worstNs),
                            r.tailRatio);
        }
    }

    void printVariants() const {
        std::printf("\nEvery switch, mode and choice value, one at a time over the working setting (64-frame blocks,\n"
                    "%d interleaved turns of %.1f s; ratios are medians of per-turn ratios). x work: over the working\n"
                    "setting; x peer: over the pair's peer; x pass: over a stereo pass-through (amp_stereo at unity).\n"
                    "Goals: every variant x work <= 2; a variant whose output is a plain gain of the input x pass <= 3.\n\n",
                    options_.variantReps, options_.variantSeconds);
        std::printf("%-14s %4s  %-36s %7s %7s %7s  %s\n", "deliverable", "vars", "worst variant", "x work", "x peer",
                    "x pass", "notes");
        std::vector<std::string> names;
        for (const auto& r : variantRows_)
            if (std::find(names.begin(), names.end(), r.name) == names.end()) names.push_back(r.name);
        for (const auto& name : names) {
            const VariantRow* worst = nullptr;
            const VariantRow* worstGain = nullptr;
            int count = 0, unchanged = 0;
            std::string unchangedList;
            for (const auto& r : variantRows_) {
                if (r.name != name) continue;
                if (r.gainOfInput && (!worstGain || r.overPassThrough > worstGain->overPassThrough)) worstGain = &r;
                if (r.variant == "working setting" || r.variant == "defaults") continue;
                ++count;
                if (!worst || r.overWorking > worst->overWorking) worst = &r;
                if (r.unchangedSignal) {
                    ++unchanged;
                    unchangedList += (unchangedList.empty() ? "" : ", ") + r.variant;
                }
            }
            std::string notes;
            if (worstGain) {
                char text[160];
                std::snprintf(text, sizeof text, "gain of input: %s %.1fx pass", worstGain->variant.c_str(),
                              worstGain->overPassThrough);
                notes = text;
            }
            if (unchanged) notes += (notes.empty() ? "" : "; ") + std::string("same output: ") + unchangedList;
            if (!worst) {
                std::printf("%-14s %4d  %-36s %7s %7s %7s  %s\n", name.c_str(), 0, "-", "-", "-", "-", notes.c_str());
                continue;
            }
            std::printf("%-14s %4d  %-36s %7.2f %7.2f %7.2f  %s\n", name.c_str(), count, worst->variant.c_str(),
                        worst->overWorking, worst->overPeer, worst->overPassThrough, notes.c_str());
        }
        if (options_.detail) {
            std::printf("\nEvery variant:\n%-14s %-36s %9s %7s %7s %7s  %s\n", "deliverable", "variant", "ns/block",
                        "x work", "x peer", "x pass", "signal");
            for (const auto& r : variantRows_)
                std::printf("%-14s %-36s %9.0f %7.2f %7.2f %7.2f  %s\n", r.name.c_str(), r.variant.c_str(), r.ns,
                            r.overWorking, r.overPeer, r.overPassThrough,
                            r.unchangedSignal ? "same as working" : r.gainOfInput ? "gain of input" : "");
        }
    }

    // The deliverables whose work comes in bursts, at the block sizes where a
    // burst falls into one block in several: the median block that holds one
    // against the median of the others, per set; the set with the largest extra.
    void printBursts() const {
        bool header = false;
        for (size_t i = 0; i < own_.size(); ++i) {
            const OwnRow& r = own_[i];
            if (!r.noise.periodic.measured) continue;
            // Once per deliverable and block size, at its first run.
            bool seen = false;
            const OwnRow* largest = &r;
            for (size_t j = 0; j < own_.size(); ++j) {
                const OwnRow& o = own_[j];
                if (o.name != r.name || o.block != r.block || !o.noise.periodic.measured) continue;
                seen = seen || j < i;
                if (o.noise.periodic.extraNs() > largest->noise.periodic.extraNs()) largest = &o;
            }
            if (seen) continue;
            if (!header) {
                std::printf("\nWork in bursts: the median block that holds a burst (an analysis frame, on the last sample\n"
                            "of each period from the start of processing) against the median of the others, in us and\n"
                            "%% of the block period (the set with the largest extra).\n\n");
                std::printf("%-14s %5s %6s %10s %10s %10s %8s  %s\n", "deliverable", "block", "period", "burst us",
                            "other us", "extra us", "extra %", "set");
                header = true;
            }
            const PeriodicCost& c = largest->noise.periodic;
            std::printf("%-14s %5d %6d %10.2f %10.2f %10.2f %8.3f  %s\n", r.name.c_str(), r.block, burstPeriod(r.name),
                        c.burstNs / 1000, c.otherNs / 1000, c.extraNs() / 1000, largest->pct(c.extraNs()),
                        largest->params.c_str());
        }
    }

    void printPairs() const {
        std::printf("\nWorking settings, checked on 1 s of noise in a fresh instance (last 0.5 s): difference is the level\n"
                    "of output minus input relative to the input (%.0f dB or less counts as doing nothing).\n\n",
                    kMeasurableDifferenceDb);
        int width = 7;
        for (const SettingCheck& c : checks_) width = std::max(width, static_cast<int>(c.setting.size()));
        std::printf("%-4s %-15s %-*s %-5s %s\n", "side", "name", width, "setting", "works", "measured");
        for (const SettingCheck& c : checks_)
            std::printf("%-4s %-15s %-*s %-5s %s\n", c.side.c_str(), c.name.c_str(), width, c.setting.c_str(),
                        c.works ? "yes" : "NO", c.check.c_str());

        std::printf("\nSide by side, working settings: %d interleaved turns of %.1f s per side; ratio = our time\n"
                    "over the peer's per pair of turns (median, interquartile range). Goal: median ratio <= 1.0\n"
                    "(floor: a plain gain or a bare line, timed to show what our work costs, not a goal).\n"
                    "tail: the same ratio over %.0f s of zeros after the input (median of %d); tail/noise: our\n"
                    "time on those zeros over our time on as much noise just before them (median; goal <= 1.05).\n\n",
                    options_.reps, options_.seconds, options_.tailSeconds, options_.tailReps);
        if (pairs_.empty()) {
            std::printf("  no pair: none of the paired deliverables is built, or no peer is installed\n");
            return;
        }
        int peerWidth = 15, oursWidth = 11;
        for (const PairRow& r : pairs_) peerWidth = std::max(peerWidth, static_cast<int>(r.peer.size()));
        for (const PairRow& r : pairs_) oursWidth = std::max(oursWidth, static_cast<int>(r.ours.size()));
        std::printf("%-*s %-*s %-5s %5s %9s %9s %7s %11s %7s %10s  %-8s %s\n", oursWidth, "deliverable", peerWidth, "peer",
                    "input", "block", "ours ns", "peer ns", "ratio", "IQR", "tail", "tail/noise", "goal", "peer from");
        for (const PairRow& r : pairs_) {
            char iqr[40];
            std::snprintf(iqr, sizeof iqr, "%.2f-%.2f", r.ratio.q1, r.ratio.q3);
            std::printf("%-*s %-*s %-5s %5d %9.0f %9.0f %7.2f %11s %7.2f %10.2f  %-8s %s%s\n", oursWidth, r.ours.c_str(),
                        peerWidth, r.peer.c_str(), inputName(r.input), r.block,
                        r.oursNs.median, r.peerNs.median, r.ratio.median, iqr, r.tailRatio.median, r.oursTailOverNoise,
                        r.goalText(), r.peerNote.c_str(),
                        r.settingsWork ? "" : " (a setting does nothing: see above)");
        }
        // The whole suite in one chain: each deliverable once, at its first
        // row's working setting, per stereo frame (a row label names the
        // deliverable up to its first space: "QV-Cedar DELAY>MONO").
        for (int block : options_.blocks) {
            std::vector<std::string> seen;
            double perFrame = 0;
            for (const PairRow& r : pairs_) {
                const std::string name = r.ours.substr(0, r.ours.find(' '));
                if (r.block != block || std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
                seen.push_back(name);
                perFrame += r.oursNs.median / block;
            }
            if (!seen.empty())
                std::printf("\nThe %zu deliverables above in one chain at %d-frame blocks: %.0f ns per stereo frame "
                            "(%.2f %% of one core at 48 kHz)\n",
                            seen.size(), block, perFrame, perFrame * 48000.0 * 1e-9 * 100.0);
        }
    }

    Options options_;
    std::vector<OwnRow> own_;
    std::vector<SettingCheck> checks_;
    std::vector<ChoiceRow> choiceRows_;
    std::vector<PairRow> pairs_;
    std::vector<VariantRow> variantRows_;
};

// One core, so the scheduler cannot move the run between caches mid-measurement.
int pinToOneCore(int wanted) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    int cpu = wanted;
    if (cpu < 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed)) cpu = c;  // the last allowed core
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--blocks" && hasValue) {
            o.blocks.clear();
            std::stringstream list(argv[++i]);
            std::string item;
            while (std::getline(list, item, ','))
                if (std::atoi(item.c_str()) > 0) o.blocks.push_back(std::atoi(item.c_str()));
            if (o.blocks.empty()) return false;
        } else if (a == "--seconds" && hasValue) {
            o.seconds = std::max(0.05, std::atof(argv[++i]));
        } else if (a == "--reps" && hasValue) {
            o.reps = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--cpu" && hasValue) {
            o.cpu = std::atoi(argv[++i]);
        } else if (a == "--out-dir" && hasValue) {
            o.outDir = argv[++i];
        } else if (a == "--only" && hasValue) {
            o.only = argv[++i];
        } else if (a == "--no-peers") {
            o.peers = false;
        } else if (a == "--no-sets") {
            o.sets = false;
        } else if (a == "--no-variants") {
            o.variants = false;
        } else if (a == "--detail") {
            o.detail = true;
        } else if (a == "--count") {
            o.count = true;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

}  // namespace qvbench

int main(int argc, char** argv) {
    qvbench::Options options;
    if (!qvbench::parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: qvbench [--blocks 64,512] [--seconds 1] [--reps 21] [--cpu N] [--out-dir DIR] "
                     "[--only NAME] [--no-peers] [--no-sets] [--no-variants] [--detail]\n"
                     "       qvbench --count [--blocks 64,512] [--seconds 1] [--only NAME] [--no-peers] [--no-sets]\n");
        return 2;
    }
    if (options.count) {
        qvbench::Bench(options).countTails();
        return 0;
    }
    const int cpu = qvbench::pinToOneCore(options.cpu);
    std::printf("qvbench: native timing on core %d (no timing under emulation: ARM figures need ARM hardware)\n", cpu);
    qvbench::Bench bench(options);
    if (options.sets) bench.runOwnTable();
    if (options.peers) bench.runPairs();
    if (options.variants) bench.runVariants();
    bench.print();
    bench.write();
    return 0;
}
