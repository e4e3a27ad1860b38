// qvbench: times every built deliverable natively, and peer plug-ins from Debian
// packages on the same buffers. Prints figures; asserts nothing about time.
//
//   qvbench [--blocks 64,512] [--seconds 2] [--cpu N] [--out-dir DIR] [--only NAME]
//           [--no-peers] [--all-peers] [--detail]
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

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
    double seconds = 2.0;      // measured audio per run
    double warmSeconds = 0.25; // processed before timing starts
    int cpu = -1;
    std::string outDir = "bench-results";
    std::string only;
    bool peers = true;
    bool detail = false;
    bool allPeers = false;  // time every installed peer, paired or not
};

// Anything that turns a stereo block into a stereo block.
class Processor {
public:
    virtual ~Processor() = default;
    virtual void run(const float* inL, const float* inR, float* outL, float* outR, int frames) = 0;
};

// A VST 2.x library through the test host; a mono one runs once per channel.
class VstProcessor final : public Processor {
public:
    static std::unique_ptr<VstProcessor> create(const std::string& path, double rate, int block,
                                                const qvtools::ParamSet* set, std::string* error) {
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
                if (error) *error = "no instance";
                return nullptr;
            }
            instance->dispatch(kOpOpen);
            instance->setSampleRate(static_cast<float>(rate));
            instance->setBlockSize(block);
            if (set) qvtools::applyParamSet(*instance, *set);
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

struct Stats {
    int blocks = 0;
    double meanNs = 0, p99Ns = 0, worstNs = 0;
};

// Times `signal` block by block after a warm-up; per-block times go into the
// preallocated `times`, so the timed loop itself allocates nothing.
int timeBlocks(Processor& p, const qvtools::StereoSignal& warm, const qvtools::StereoSignal& signal, int block,
               std::vector<float>& outL, std::vector<float>& outR, std::vector<double>& times) {
    const int warmFrames = static_cast<int>(warm.left.size());
    for (int pos = 0; pos + block <= warmFrames; pos += block)
        p.run(warm.left.data() + pos, warm.right.data() + pos, outL.data(), outR.data(), block);
    const int frames = static_cast<int>(signal.left.size());
    int n = 0;
    for (int pos = 0; pos + block <= frames && n < static_cast<int>(times.size()); pos += block, ++n) {
        const auto t0 = std::chrono::steady_clock::now();
        p.run(signal.left.data() + pos, signal.right.data() + pos, outL.data(), outR.data(), block);
        const auto t1 = std::chrono::steady_clock::now();
        times[n] = std::chrono::duration<double, std::nano>(t1 - t0).count();
    }
    return n;
}

Stats statsOf(const std::vector<double>& times, int from, int to, std::vector<double>& scratch) {
    Stats s;
    s.blocks = std::max(0, to - from);
    if (s.blocks == 0) return s;
    scratch.assign(times.begin() + from, times.begin() + to);
    double sum = 0;
    for (double t : scratch) sum += t;
    s.meanNs = sum / s.blocks;
    s.worstNs = *std::max_element(scratch.begin(), scratch.end());
    const size_t k = std::min(scratch.size() - 1, static_cast<size_t>(std::ceil(0.99 * scratch.size())) - 1);
    std::nth_element(scratch.begin(), scratch.begin() + k, scratch.end());
    s.p99Ns = scratch[k];
    return s;
}

struct Row {
    std::string kind;  // "ours" or "peer"
    std::string name, params, note;
    int block = 0;
    double rate = 0;
    Stats normal;          // noise
    double tailRatio = 0;  // mean silent-tail block after an impulse / mean noise block
    double periodNs() const { return 1e9 * block / rate; }
    double xRealTime() const { return normal.meanNs > 0 ? periodNs() / normal.meanNs : 0; }
    double pct(double ns) const { return 100.0 * ns / periodNs(); }
};

class Bench {
public:
    explicit Bench(const Options& o) : options_(o) {}

    // Noise run and impulse run on fresh instances; null factory result skips the row.
    template <typename Factory>
    bool measure(Row& row, Factory make) {
        const int block = row.block;
        const int frames = static_cast<int>(options_.seconds * row.rate) / block * block;
        const int warmFrames = static_cast<int>(options_.warmSeconds * row.rate) / block * block;
        const auto noise = qvtools::makeSignal(qvtools::SignalKind::Noise, frames, row.rate, 11);
        const auto warmNoise = qvtools::makeSignal(qvtools::SignalKind::Noise, warmFrames, row.rate, 12);
        const auto impulse = qvtools::makeSignal(qvtools::SignalKind::Impulse, frames, row.rate);
        const qvtools::StereoSignal silence{"silence", std::vector<float>(warmFrames), std::vector<float>(warmFrames)};
        std::vector<float> outL(block), outR(block);
        std::vector<double> times(frames / block), scratch;
        scratch.reserve(times.size());

        auto p = make();
        if (!p) return false;
        int n = timeBlocks(*p, warmNoise, noise, block, outL, outR, times);
        row.normal = statsOf(times, 0, n, scratch);
        p = make();
        if (!p) return false;
        n = timeBlocks(*p, silence, impulse, block, outL, outR, times);
        // The tail starts 10 ms after the impulse, past the block that carries it.
        const int tailFrom = std::min(n, static_cast<int>(std::ceil(0.010 * row.rate / block)) + 1);
        const Stats tail = statsOf(times, tailFrom, n, scratch);
        row.tailRatio = row.normal.meanNs > 0 ? tail.meanNs / row.normal.meanNs : 0;
        return true;
    }

    void runOurs() {
        auto libraries = qvtest::builtDeliverables();
        libraries.push_back({"QV-Fixture", qvtest::testPluginPath("QV-Fixture")});
        for (const auto& d : libraries) {
            if (!options_.only.empty() && d.name != options_.only) continue;
            for (int block : options_.blocks) {
                for (const auto& set : qvtools::standardParamSets()) {
                    if (set.name == "random2") continue;  // one random set is enough for timing
                    Row row{"ours", d.name, set.name, d.name == "QV-Fixture" ? "test plug-in" : "", block,
                            benchRate(d.name.c_str()), {}, 0};
                    std::string error;
                    const bool ok = measure(row, [&]() -> std::unique_ptr<Processor> {
                        return VstProcessor::create(d.path, row.rate, block, &set, &error);
                    });
                    if (!ok) {
                        std::fprintf(stderr, "%s: %s\n", d.name.c_str(), error.c_str());
                        continue;
                    }
                    rows_.push_back(row);
                }
            }
            std::fprintf(stderr, "timed %s\n", d.name.c_str());
        }
    }

    void runPeers() {
        // What to time: each installed peer of a built deliverable at that deliverable's
        // rate, and with --all-peers every installed peer at 48 kHz as well.
        std::vector<std::pair<const Peer*, double>> wanted;
        auto want = [&](const Peer* peer, double rate) {
            struct stat st;
            if (::stat(peer->path, &st) != 0) {
                std::fprintf(stderr, "peer %s not installed (package %s): skipped\n", peer->id, peer->package);
                return;
            }
            if (std::find(wanted.begin(), wanted.end(), std::make_pair(peer, rate)) == wanted.end())
                wanted.push_back({peer, rate});
        };
        for (const Pair& pair : kPairs)
            if (hasOurs(pair.ours))
                if (const Peer* peer = findPeer(pair.peer)) want(peer, benchRate(pair.ours));
        if (options_.allPeers)
            for (const Peer& peer : kPeers) want(&peer, 48000.0);
        for (const auto& [peer, rate] : wanted) {
            for (int block : options_.blocks) {
                Row row{"peer", peer->id, "default", peer->package, block, rate, {}, 0};
                std::string error;
                int instances = 0;
                const bool ok = measure(row, [&]() -> std::unique_ptr<Processor> {
                    if (peer->format == PeerFormat::Vst2) {
                        auto p = VstProcessor::create(peer->path, rate, block, nullptr, &error);
                        if (p) instances = p->instanceCount();
                        return p;
                    }
                    auto plugin = LadspaPlugin::open(peer->path, peer->label, static_cast<float>(rate), block, &error);
                    if (!plugin) return nullptr;
                    auto p = std::make_unique<LadspaProcessor>(std::move(plugin));
                    instances = p->instanceCount();
                    return p;
                });
                if (!ok) {
                    std::fprintf(stderr, "peer %s: %s\n", peer->id, error.c_str());
                    break;
                }
                row.note = std::string(peer->package) + (peer->format == PeerFormat::Vst2 ? ", VST 2.x" : ", LADSPA") +
                           (instances == 2 ? ", 2 x mono" : "");
                rows_.push_back(row);
            }
            std::fprintf(stderr, "timed peer %s\n", peer->id);
        }
    }

    void print() const {
        std::printf("\nPer deliverable: noise on both channels, %.1f s per run after %.2f s warm-up; %% of the block period.\n",
                    options_.seconds, options_.warmSeconds);
        std::printf("x RT: times faster than real time (default set / slowest set). tail/normal: mean block in the\n"
                    "silent tail after an impulse over the mean noise block (worst set). Other columns: worst set.\n\n");
        std::printf("%-22s %5s %6s %10s %10s %8s %8s %8s %7s  %s\n", "deliverable", "block", "rate", "x RT def",
                    "x RT min", "mean %", "p99 %", "worst %", "tail", "slowest set");
        for (const auto& name : names("ours")) {
            for (int block : options_.blocks) {
                const Row* def = nullptr;
                const Row* slowest = nullptr;
                double mean = 0, p99 = 0, worst = 0, tail = 0;
                for (const auto& r : rows_) {
                    if (r.kind != "ours" || r.name != name || r.block != block) continue;
                    if (r.params == "default") def = &r;
                    if (!slowest || r.normal.meanNs > slowest->normal.meanNs) slowest = &r;
                    mean = std::max(mean, r.pct(r.normal.meanNs));
                    p99 = std::max(p99, r.pct(r.normal.p99Ns));
                    worst = std::max(worst, r.pct(r.normal.worstNs));
                    tail = std::max(tail, r.tailRatio);
                }
                if (!slowest) continue;
                std::printf("%-22s %5d %6.1fk %10.1f %10.1f %8.3f %8.3f %8.3f %7.2f  %s%s\n", name.c_str(), block,
                            slowest->rate / 1000, def ? def->xRealTime() : 0.0, slowest->xRealTime(), mean, p99, worst,
                            tail, slowest->params.c_str(), slowest->note.empty() ? "" : (" (" + slowest->note + ")").c_str());
            }
        }
        if (options_.detail) {
            std::printf("\nEvery run:\n%-22s %5s %-8s %10s %8s %8s %8s %7s\n", "name", "block", "params", "x RT", "mean %",
                        "p99 %", "worst %", "tail");
            for (const auto& r : rows_)
                std::printf("%-22s %5d %-8s %10.1f %8.3f %8.3f %8.3f %7.2f\n", r.name.c_str(), r.block, r.params.c_str(),
                            r.xRealTime(), r.pct(r.normal.meanNs), r.pct(r.normal.p99Ns), r.pct(r.normal.worstNs),
                            r.tailRatio);
        }
        std::printf("\nPeers (default parameters, noise):\n%-22s %5s %6s %10s %8s %8s %8s %7s  %s\n", "peer", "block",
                    "rate", "x RT", "mean %", "p99 %", "worst %", "tail", "from");
        for (const auto& r : rows_)
            if (r.kind == "peer")
                std::printf("%-22s %5d %6.1fk %10.1f %8.3f %8.3f %8.3f %7.2f  %s\n", r.name.c_str(), r.block, r.rate / 1000,
                            r.xRealTime(), r.pct(r.normal.meanNs), r.pct(r.normal.p99Ns), r.pct(r.normal.worstNs),
                            r.tailRatio, r.note.c_str());
        const auto pairs = pairRows();
        std::printf("\nSide by side (default parameters, noise): ours/theirs is our mean block time over theirs (< 1: ours is faster).\n");
        if (pairs.empty()) std::printf("  no pair: none of the paired deliverables is built, or no peer is installed\n");
        else
            std::printf("%-22s %-18s %5s %10s %10s %11s  %s\n", "deliverable", "peer", "block", "ours x RT", "peer x RT",
                        "ours/theirs", "peer from");
        for (const auto& [ours, peer] : pairs)
            std::printf("%-22s %-18s %5d %10.1f %10.1f %11.2f  %s\n", ours->name.c_str(), peer->name.c_str(), ours->block,
                        ours->xRealTime(), peer->xRealTime(), ours->normal.meanNs / peer->normal.meanNs,
                        peer->note.c_str());
    }

    void write() const {
        ::mkdir(options_.outDir.c_str(), 0777);
        std::ofstream csv(options_.outDir + "/bench.csv");
        csv << "kind,name,params,block,rate,blocks,mean_ns,p99_ns,worst_ns,mean_pct,p99_pct,worst_pct,x_realtime,tail_ratio,note\n";
        std::ostringstream json;
        json << "{\n  \"runs\": [\n";
        for (size_t i = 0; i < rows_.size(); ++i) {
            const Row& r = rows_[i];
            char line[512];
            std::snprintf(line, sizeof line, "%s,%s,%s,%d,%.0f,%d,%.1f,%.1f,%.1f,%.4f,%.4f,%.4f,%.2f,%.4f,\"%s\"\n",
                          r.kind.c_str(), r.name.c_str(), r.params.c_str(), r.block, r.rate, r.normal.blocks,
                          r.normal.meanNs, r.normal.p99Ns, r.normal.worstNs, r.pct(r.normal.meanNs), r.pct(r.normal.p99Ns),
                          r.pct(r.normal.worstNs), r.xRealTime(), r.tailRatio, r.note.c_str());
            csv << line;
            std::snprintf(line, sizeof line,
                          "    {\"kind\": \"%s\", \"name\": \"%s\", \"params\": \"%s\", \"block\": %d, \"rate\": %.0f, "
                          "\"blocks\": %d, \"mean_ns\": %.1f, \"p99_ns\": %.1f, \"worst_ns\": %.1f, \"mean_pct\": %.4f, "
                          "\"p99_pct\": %.4f, \"worst_pct\": %.4f, \"x_realtime\": %.2f, \"tail_ratio\": %.4f, \"note\": \"%s\"}%s\n",
                          r.kind.c_str(), r.name.c_str(), r.params.c_str(), r.block, r.rate, r.normal.blocks,
                          r.normal.meanNs, r.normal.p99Ns, r.normal.worstNs, r.pct(r.normal.meanNs), r.pct(r.normal.p99Ns),
                          r.pct(r.normal.worstNs), r.xRealTime(), r.tailRatio, r.note.c_str(),
                          i + 1 < rows_.size() ? "," : "");
            json << line;
        }
        json << "  ],\n  \"pairs\": [\n";
        const auto pairs = pairRows();
        for (size_t i = 0; i < pairs.size(); ++i) {
            const auto& [ours, peer] = pairs[i];
            char line[256];
            std::snprintf(line, sizeof line, "    {\"ours\": \"%s\", \"peer\": \"%s\", \"block\": %d, \"ours_over_theirs\": %.4f}%s\n",
                          ours->name.c_str(), peer->name.c_str(), ours->block, ours->normal.meanNs / peer->normal.meanNs,
                          i + 1 < pairs.size() ? "," : "");
            json << line;
        }
        json << "  ]\n}\n";
        std::ofstream(options_.outDir + "/bench.json") << json.str();
        std::printf("\nwritten: %s/bench.csv, %s/bench.json\n", options_.outDir.c_str(), options_.outDir.c_str());
    }

private:
    bool hasOurs(const std::string& name) const { return findRow("ours", name, options_.blocks[0], 0, "default"); }
    static const Peer* findPeer(const std::string& id) {
        for (const Peer& p : kPeers)
            if (id == p.id) return &p;
        return nullptr;
    }
    // rate 0 matches any rate.
    const Row* findRow(const std::string& kind, const std::string& name, int block, double rate,
                       const std::string& params) const {
        for (const auto& r : rows_)
            if (r.kind == kind && r.name == name && r.block == block && (rate == 0 || r.rate == rate) && r.params == params)
                return &r;
        return nullptr;
    }
    std::vector<std::string> names(const std::string& kind) const {
        std::vector<std::string> out;
        for (const auto& r : rows_)
            if (r.kind == kind && std::find(out.begin(), out.end(), r.name) == out.end()) out.push_back(r.name);
        return out;
    }
    std::vector<std::pair<const Row*, const Row*>> pairRows() const {
        std::vector<std::pair<const Row*, const Row*>> out;
        for (const Pair& pair : kPairs)
            for (int block : options_.blocks) {
                const Row* ours = findRow("ours", pair.ours, block, 0, "default");
                const Row* peer = ours ? findRow("peer", pair.peer, block, ours->rate, "default") : nullptr;
                if (ours && peer && peer->normal.meanNs > 0) out.push_back({ours, peer});
            }
        return out;
    }

    Options options_;
    std::vector<Row> rows_;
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
        } else if (a == "--cpu" && hasValue) {
            o.cpu = std::atoi(argv[++i]);
        } else if (a == "--out-dir" && hasValue) {
            o.outDir = argv[++i];
        } else if (a == "--only" && hasValue) {
            o.only = argv[++i];
        } else if (a == "--no-peers") {
            o.peers = false;
        } else if (a == "--all-peers") {
            o.allPeers = true;
        } else if (a == "--detail") {
            o.detail = true;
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
                     "usage: qvbench [--blocks 64,512] [--seconds 2] [--cpu N] [--out-dir DIR] [--only NAME] "
                     "[--no-peers] [--all-peers] [--detail]\n");
        return 2;
    }
    const int cpu = qvbench::pinToOneCore(options.cpu);
    std::printf("qvbench: native timing on core %d (no timing under emulation: ARM figures need ARM hardware)\n", cpu);
    qvbench::Bench bench(options);
    bench.runOurs();
    if (options.peers) bench.runPeers();
    bench.print();
    bench.write();
    return 0;
}
