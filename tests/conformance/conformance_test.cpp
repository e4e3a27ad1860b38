// Every built deliverable, and the fixture plug-in, put through what a
// demanding host does, through the test host and the real binary interface:
// repeated opening, every parameter at its edges and beyond, processing at
// every rate and block size with parameters automated between blocks, state
// round trips and broken chunks, an audio thread watched for allocation and
// locks, and a control thread working while audio runs. The list of libraries
// comes from the build, so a new deliverable is covered without new code.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "audio_thread_guard.h"
#include "conformance_support.h"
#include "identities.h"
#include "kiv/key_bus.h"

namespace qvtest {
// Failure messages name the library rather than dumping its record.
void PrintTo(const Deliverable& deliverable, std::ostream* out) { *out << deliverable.name; }
}  // namespace qvtest

namespace vst = kiv::vst;
using qvtest::Deliverable;
using qvtest::HostOptions;
using qvtest::Instance;
using qvtest::Library;
using namespace qvtest::conformance;

namespace {

constexpr size_t kParamTextChars = 31;
constexpr size_t kProgramNameChars = 24;
constexpr size_t kEffectNameChars = 32;
constexpr size_t kVendorChars = 64;
constexpr int kMaxReportedFaults = 8;

class Conformance : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        std::string error;
        library_ = Library::load(GetParam().path, &error);
        ASSERT_TRUE(library_) << error;
    }

    std::unique_ptr<Instance> open(HostOptions options = quietHost()) {
        return Instance::create(library_, std::move(options));
    }

    const std::string& name() const { return GetParam().name; }

    std::shared_ptr<Library> library_;
};

// Reports at most kMaxReportedFaults failures of a long run, with where they happened.
class FaultLog {
public:
    void add(const std::string& where, const std::string& what) {
        if (count_++ < kMaxReportedFaults) ADD_FAILURE() << where << ": " << what;
    }
    bool full() const { return count_ >= kMaxReportedFaults; }

private:
    int count_ = 0;
};

// Empty when both output channels of the block are fine; else the first fault.
std::string scanOutputs(const StereoBuffers& buffers, int32_t frames, bool inPlace, float& peak) {
    for (int c = 0; c < 2; ++c) {
        const float* data = buffers.result(c, inPlace);
        const int32_t bad = firstBadSample(data, frames, peak);
        if (bad >= 0) {
            return "output " + std::to_string(c) + " frame " + std::to_string(bad) + " is " +
                   describeSample(data[bad]);
        }
    }
    return {};
}

std::string caseName(float rate, int32_t block, bool inPlace, Signal signal) {
    char text[128];
    std::snprintf(text, sizeof text, "%.0f Hz, blocks of %d, %s, %s", static_cast<double>(rate), block,
                  inPlace ? "in place" : "separate buffers", signalName(signal));
    return text;
}

void prepare(Instance& instance, float rate, int32_t block) {
    instance.setSampleRate(rate);
    instance.setBlockSize(block);
    instance.resume();
}

// Processes `blocks` blocks of a signal and reports the largest output magnitude.
float runSignal(Instance& instance, StereoBuffers& buffers, SignalSource& source, int32_t block, int32_t blocks,
                FaultLog& faults, const std::string& where) {
    float peak = 0.0f;
    for (int32_t b = 0; b < blocks && !faults.full(); ++b) {
        source.fill(buffers.inPtr[0], buffers.inPtr[1], block);
        buffers.process(instance, block, false);
        const std::string fault = scanOutputs(buffers, block, false, peak);
        if (!fault.empty()) faults.add(where, fault);
    }
    return peak;
}

bool isNumberLikeNonFinite(const std::string& text) {
    std::string t;
    for (char c : text) t.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    size_t start = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    return t.compare(start, 3, "nan") == 0 || t.compare(start, 3, "inf") == 0;
}

// How a display text reads as a number: not at all, wholly, or with more text after it.
enum class NumberText { None, Whole, Prefix };
NumberText numberText(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    std::strtod(begin, &end);
    if (end == begin) return NumberText::None;
    while (*end == ' ') ++end;
    return *end == '\0' ? NumberText::Whole : NumberText::Prefix;
}

// ---------------------------------------------------------------------------

TEST(ConformanceTargets, TheNamedLibraryIsBuilt) {
    const auto list = targets();
    EXPECT_FALSE(list.empty()) << "no library named " << (targetFilter() ? targetFilter() : "(any)");
}

TEST(ConformanceTargets, TheAllocationCounterSeesAPlugInAllocating) {
    if (!qvtest::audioThreadGuardAvailable()) GTEST_SKIP() << "sanitizers own the allocator";
    if (targetFilter() && std::string(targetFilter()) != "QV-Fixture") GTEST_SKIP() << "runs with the fixture";
    // The fixture records every parameter change in a growing list.
    auto instance = Instance::create(Library::load(qvtest::testPluginPath("QV-Fixture")), quietHost());
    ASSERT_TRUE(instance);
    qvtest::AudioThreadGuard guard;
    for (int k = 0; k < 64; ++k) instance->setParameter(0, 0.5f);
    EXPECT_GT(guard.counts().allocations, 0);
}

TEST(ConformanceTargets, TheChecksSeeWhatTheyLookFor) {
    struct Case {
        float sample;
        bool bad;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {{0.0f, false}, {-0.0f, false}, {1.0f, false}, {-kOutputBound, false},
                          {std::numeric_limits<float>::min(), false}, {std::numeric_limits<float>::quiet_NaN(), true},
                          {inf, true}, {-inf, true}, {kOutputBound * 1.01f, true},
                          {std::numeric_limits<float>::denorm_min(), true}, {-std::numeric_limits<float>::min() / 2, true}};
    for (const Case& c : cases) {
        const float block[3] = {0.5f, c.sample, 0.25f};
        float peak = 0.0f;
        EXPECT_EQ(firstBadSample(block, 3, peak), c.bad ? 1 : -1) << describeSample(c.sample);
    }
    EXPECT_EQ(numberText("-3.50"), NumberText::Whole);
    EXPECT_EQ(numberText("12 "), NumberText::Whole);
    EXPECT_EQ(numberText("1.5k"), NumberText::Prefix);
    EXPECT_EQ(numberText("2:1"), NumberText::Prefix);
    EXPECT_EQ(numberText("Off"), NumberText::None);
    EXPECT_TRUE(isNumberLikeNonFinite("-nan"));
    EXPECT_TRUE(isNumberLikeNonFinite("INF dB"));
    EXPECT_FALSE(isNumberLikeNonFinite("On"));

    if (!qvtest::audioThreadGuardAvailable()) return;
    std::mutex mutex;
    qvtest::AudioThreadGuard guard;
    mutex.lock();
    mutex.unlock();
    EXPECT_EQ(guard.counts().locks, 1);
}

TEST_P(Conformance, OpensClosesAndReportsItsIdentity) {
    const SweepPlan& plan = sweepPlan();
    for (int32_t k = 0; k < plan.openCloseCycles; ++k) {
        auto instance = Instance::create(library_);
        ASSERT_TRUE(instance) << "open number " << k;
        ASSERT_EQ(instance->log().versionQueries, 1);
    }
    HostOptions refuse;
    refuse.versionAnswer = 0;
    EXPECT_FALSE(Instance::create(library_, refuse)) << "a host answering version 0 got a plug-in";

    // Unloading and loading the library again, with an instance that processed in between.
    library_.reset();
    for (int32_t k = 0; k < plan.libraryLoadCycles; ++k) {
        auto library = Library::load(GetParam().path);
        ASSERT_TRUE(library);
        auto instance = Instance::create(library, quietHost());
        ASSERT_TRUE(instance);
        StereoBuffers buffers(64);
        SignalSource noise(Signal::Noise, 44100.0, seedFor(name()));
        noise.fill(buffers.inPtr[0], buffers.inPtr[1], 64);
        buffers.process(*instance, 64, false);
    }
    library_ = Library::load(GetParam().path);
    ASSERT_TRUE(library_);

    auto instance = open(HostOptions{});
    ASSERT_TRUE(instance);
    const vst::Effect& e = *instance->effect();
    EXPECT_EQ(e.magic, vst::kEffectMagic);
    EXPECT_EQ(e.flags, 0x30);
    EXPECT_EQ(e.numInputs, 2);
    EXPECT_EQ(e.numOutputs, 2);
    EXPECT_GE(e.numPrograms, 1);

    struct TextQuery {
        int32_t opcode;
        int32_t index;
        size_t limit;
        const char* what;
    };
    std::vector<TextQuery> queries = {{vst::kOpGetEffectName, 0, kEffectNameChars, "effect name"},
                                      {vst::kOpGetVendorString, 0, kVendorChars, "vendor"},
                                      {vst::kOpGetProductString, 0, kVendorChars, "product"},
                                      {vst::kOpGetProgramName, 0, kProgramNameChars, "program name"}};
    for (int32_t p = 0; p < e.numPrograms; ++p) {
        queries.push_back({vst::kOpGetProgramNameIndexed, p, kProgramNameChars, "program name by index"});
    }
    for (int32_t i = 0; i < e.numParams; ++i) {
        queries.push_back({vst::kOpGetParamName, i, kParamTextChars, "parameter name"});
        queries.push_back({vst::kOpGetParamLabel, i, kParamTextChars, "parameter label"});
    }
    for (const TextQuery& q : queries) {
        const GuardedText text = guardedText(*instance, q.opcode, q.index, q.limit);
        EXPECT_FALSE(text.overran) << q.what << " " << q.index << " wrote past " << q.limit + 1 << " bytes";
    }

    if (name() == "QV-Fixture") return;  // a test plug-in: no identity row
    const Identity* row = std::find_if(std::begin(kIdentities), std::end(kIdentities),
                                       [&](const Identity& i) { return name() == i.name; });
    ASSERT_NE(row, std::end(kIdentities)) << "no identity row for " << name();
    EXPECT_EQ(e.uniqueID, vst::fourCC(*reinterpret_cast<const char(*)[5]>(row->uniqueId)));
    EXPECT_EQ(e.version, row->version);
    EXPECT_EQ(e.numParams, row->numParams);
    EXPECT_EQ(e.numPrograms, row->numPrograms);
    EXPECT_EQ(e.initialDelay, row->initialDelay);
    EXPECT_EQ(instance->effectName(), name());
    EXPECT_EQ(instance->product(), name());
    EXPECT_EQ(instance->vendor(), "Quill Varden");
}

TEST_P(Conformance, ParameterDefaultsAndTexts) {
    auto instance = open();
    ASSERT_TRUE(instance);
    Instance& plugin = *instance;
    const int32_t count = plugin.effect()->numParams;
    Rng rng(seedFor(name()) + 1);

    for (int32_t i = 0; i < count; ++i) {
        const float value = plugin.getParameter(i);
        EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << "default of parameter " << i << " is " << value;
    }

    FaultLog faults;
    int64_t shownTexts = 0, roundTrips = 0;
    for (int32_t i = 0; i < count && !faults.full(); ++i) {
        vst::ParameterProperties props{};
        plugin.dispatch(vst::kOpGetParameterProperties, i, 0, &props);
        const bool stepped = (props.flags & vst::kParamUsesFloatStep) != 0;
        const std::string where = name() + " parameter " + std::to_string(i) + " (" + plugin.parameterName(i) + ")";

        std::vector<float> values = {0.0f, 0.5f, 1.0f};
        for (int32_t k = 0; k < sweepPlan().randomTexts; ++k) values.push_back(rng.unit());
        for (float value : values) {
            plugin.setParameter(i, value);
            const GuardedText shown = guardedText(plugin, vst::kOpGetParamDisplay, i, kParamTextChars);
            ++shownTexts;
            const std::string at = where + " at " + std::to_string(value);
            if (shown.overran) faults.add(at, "display text written past 32 bytes");
            if (shown.text.size() >= kParamTextChars) faults.add(at, "display text \"" + shown.text + "\" was cut");
            if (isNumberLikeNonFinite(shown.text)) faults.add(at, "display text \"" + shown.text + "\"");

            // Its own text handed back: the same text again, where the text parses back.
            const NumberText kind = numberText(shown.text);
            plugin.setParameter(i, rng.unit());
            const bool taken = plugin.stringToParameter(i, shown.text);
            if (!taken) {
                if (kind == NumberText::Whole) faults.add(at, "refused its own text \"" + shown.text + "\"");
                continue;
            }
            if (kind == NumberText::Prefix && !stepped) continue;  // "1.5k": the suffix may scale
            const std::string again = plugin.parameterDisplay(i);
            ++roundTrips;
            if (again != shown.text) faults.add(at, "text \"" + shown.text + "\" set back shows \"" + again + "\"");
        }
    }
    std::printf("[ texts ] %s: %lld display texts, %lld set back through their text\n", name().c_str(),
                static_cast<long long>(shownTexts), static_cast<long long>(roundTrips));
}

// What the host's parameter properties must say of every parameter, by the
// parameter's kind as its behaviour tells it: a continuous value no flag; a
// switch the switch flag; an integer or a choice float steps of one value on
// the host's own 0..1 scale, never an integer minimum and maximum, which hosts
// take as their control's range and send as values.
TEST_P(Conformance, ParameterPropertiesKeepTheHostOnTheNormalisedScale) {
    auto instance = open();
    ASSERT_TRUE(instance);
    Instance& plugin = *instance;
    const int32_t count = plugin.effect()->numParams;
    ASSERT_EQ(qvtest::savedPlainValues(plugin).size(), static_cast<size_t>(count));

    int stepped = 0, switches = 0, continuous = 0;
    for (int32_t i = 0; i < count; ++i) {
        const std::string where = name() + " parameter " + std::to_string(i) + " (" + plugin.parameterName(i) + ")";
        vst::ParameterProperties props;
        std::memset(&props, 0x5A, sizeof props);
        ASSERT_EQ(plugin.dispatch(vst::kOpGetParameterProperties, i, 0, &props), 1) << where;
        EXPECT_EQ(props.minInteger | props.maxInteger | props.stepInteger | props.largeStepInteger, 0) << where;
        const qvtest::ParameterSteps steps = qvtest::parameterSteps(plugin, i);
        if (steps.kind == qvtest::ParameterSteps::Continuous) {
            ++continuous;
            EXPECT_EQ(props.flags, 0) << where << ": continuous";
            EXPECT_EQ(props.stepFloat, 0.0f) << where;
            continue;
        }
        if (steps.kind == qvtest::ParameterSteps::Switch) {
            ++switches;
            EXPECT_EQ(props.flags, vst::kParamIsSwitch) << where;
            EXPECT_EQ(props.stepFloat, 0.0f) << where;
            continue;
        }
        ++stepped;
        EXPECT_EQ(props.flags, vst::kParamUsesFloatStep) << where;
        EXPECT_EQ(props.stepFloat, 1.0f / static_cast<float>(steps.values - 1)) << where << ": " << steps.values << " values";
        EXPECT_EQ(props.smallStepFloat, props.stepFloat) << where;
        EXPECT_EQ(props.largeStepFloat, props.stepFloat) << where;
        // A host stepping its control from 0 meets every value once, in order.
        const float direction = steps.last > steps.first ? 1.0f : -1.0f;
        int misses = 0;
        for (int32_t k = 0; props.stepFloat > 0.0f && k < steps.values; ++k) {
            const float position = std::min(1.0f, static_cast<float>(k) * props.stepFloat);
            plugin.setParameter(i, position);
            const float plain = qvtest::savedPlainValues(plugin)[static_cast<size_t>(i)];
            if (plain != steps.first + direction * static_cast<float>(k) && misses++ < 3) {
                ADD_FAILURE() << where << ": step " << k << " (" << position << ") gives " << plain;
            }
        }
    }
    std::printf("[ properties ] %s: %d stepped, %d switches, %d continuous\n", name().c_str(), stepped, switches,
                continuous);
}

TEST_P(Conformance, HostValuesOutsideTheRangeNeverReachACell) {
    auto instance = open();
    ASSERT_TRUE(instance);
    Instance& plugin = *instance;
    const int32_t count = plugin.effect()->numParams;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    const auto expectCell = [&](int32_t i, const std::string& how) {
        const float cell = plugin.getParameter(i);
        EXPECT_TRUE(cell >= 0.0f && cell <= 1.0f) << "parameter " << i << " after " << how << ": " << cell;
    };
    struct Edge {
        float value;
        float expected;  // NaN: any value in 0..1
    };
    const Edge edges[] = {{nan, nan}, {inf, 1.0f}, {-inf, 0.0f}, {-0.2f, 0.0f}, {1.7f, 1.0f}, {-nan, nan}};
    for (int32_t i = 0; i < count; ++i) {
        for (const Edge& edge : edges) {
            plugin.setParameter(i, edge.value);
            expectCell(i, "host value " + std::to_string(edge.value));
            if (edge.expected == edge.expected) {
                EXPECT_EQ(plugin.getParameter(i), edge.expected) << i;
            }
        }
        for (const char* text : {"nan", "-nan", "inf", "-inf", "1e39", "-1e39", "1e300", "infinity"}) {
            plugin.stringToParameter(i, text);
            expectCell(i, std::string("text ") + text);
        }
    }

    // Chunks holding non-finite and out-of-range values.
    const std::vector<uint8_t> own = plugin.getChunk();
    const std::vector<ChunkEntry> entries = chunkEntries(own);
    ASSERT_EQ(entries.size(), static_cast<size_t>(count));
    const float pairs[][2] = {{nan, nan}, {inf, nan}, {-inf, 2.0f}, {nan, -1.0f}, {1e30f, 1.5f}, {-1e30f, inf}};
    for (const auto& pair : pairs) {
        std::vector<uint8_t> chunk = own;
        for (const ChunkEntry& entry : entries) {
            putF32(chunk, entry.plainOffset, pair[0]);
            putF32(chunk, entry.plainOffset + 4, pair[1]);
        }
        plugin.setChunk(chunk);
        for (int32_t i = 0; i < count; ++i) expectCell(i, "chunk value " + std::to_string(pair[0]));
    }

    // Whatever the cells hold now, processing stays finite.
    StereoBuffers buffers(512);
    prepare(plugin, 48000.0f, 512);
    SignalSource noise(Signal::Noise, 48000.0, seedFor(name()));
    FaultLog faults;
    runSignal(plugin, buffers, noise, 512, 8, faults, name() + " after out-of-range values");
}

TEST_P(Conformance, ProcessingSweep) {
    const SweepPlan& plan = sweepPlan();
    vst::TimeInfo transport{};
    bool answerTime = false;
    auto instance = open(quietHost(&transport));
    ASSERT_TRUE(instance);
    Instance& plugin = *instance;
    Rng rng(seedFor(name()) + 2);
    const int32_t maxBlock = *std::max_element(plan.blockSizes.begin(), plan.blockSizes.end());
    StereoBuffers buffers(maxBlock);
    std::vector<float> inputCopy[2];
    FaultLog faults;
    float peak = 0.0f;
    int64_t frames = 0;

    for (size_t r = 0; r < plan.sampleRates.size(); ++r) {
        const float rate = plan.sampleRates[r];
        for (size_t s = 0; s < plan.blockSizes.size(); ++s) {
            const int32_t block = plan.blockSizes[s];
            // Half the settings switch processing on first. The others rely on
            // the lazy prepare and announce a quarter of the block: the driver
            // then raises the size without preparing again.
            const bool switchOn = (r + s) % 2 == 0;
            plugin.setSampleRate(rate);
            plugin.setBlockSize(switchOn ? block : std::max(1, block / 4));
            if (switchOn) plugin.resume();
            for (const bool inPlace : {false, true}) {
                for (const Signal signal : kSignals) {
                    const std::string where = name() + " at " + caseName(rate, block, inPlace, signal);
                    SignalSource source(signal, rate, rng.next());
                    const int32_t blocks = plan.blocksFor(block);
                    for (int32_t b = 0; b < blocks && !faults.full(); ++b) {
                        randomiseParameters(plugin, rng);
                        // Half the blocks get a transport record with odd values, the
                        // others one without any flag (the other tests answer none).
                        answerTime = !answerTime;
                        if (answerTime) {
                            randomTransport(transport, rng);
                        } else {
                            transport = vst::TimeInfo{};
                        }
                        source.fill(buffers.inPtr[0], buffers.inPtr[1], block);
                        if (!inPlace) {
                            for (int c = 0; c < 2; ++c) inputCopy[c].assign(buffers.in[c].begin(), buffers.in[c].begin() + block);
                        }
                        buffers.process(plugin, block, inPlace);
                        frames += block;
                        const std::string fault = scanOutputs(buffers, block, inPlace, peak);
                        if (!fault.empty()) faults.add(where + ", block " + std::to_string(b), fault);
                        if (!inPlace) {
                            for (int c = 0; c < 2; ++c) {
                                if (!std::equal(inputCopy[c].begin(), inputCopy[c].end(), buffers.in[c].begin())) {
                                    faults.add(where, "input channel " + std::to_string(c) + " was written");
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    std::printf("[ sweep ] %s: %lld frames, output peak %.3f\n", name().c_str(), static_cast<long long>(frames),
                static_cast<double>(peak));
}

TEST_P(Conformance, NonFiniteInputLeavesNoTrace) {
    // A host may hand over a block holding NaN or infinities; the block
    // itself may come out non-finite, but nothing of it may stay in the state.
    const SweepPlan& plan = sweepPlan();
    constexpr float kRate = 48000.0f;
    constexpr int32_t kBlock = 480;
    const float inf = std::numeric_limits<float>::infinity();
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf};
    auto instance = open();
    ASSERT_TRUE(instance);
    Instance& plugin = *instance;
    Rng rng(seedFor(name()) + 8);
    StereoBuffers buffers(kBlock);
    FaultLog faults;
    for (int round = 0; round < 6 && !faults.full(); ++round) {
        randomiseParameters(plugin, rng);
        prepare(plugin, kRate, kBlock);
        SignalSource noise(Signal::Noise, kRate, rng.next());
        runSignal(plugin, buffers, noise, kBlock, 4, faults, name() + " before non-finite input");
        noise.fill(buffers.inPtr[0], buffers.inPtr[1], kBlock);
        for (int k = 0; k < 8; ++k) {
            buffers.in[static_cast<size_t>(k % 2)][static_cast<size_t>(rng.below(kBlock))] = bad[(round + k) % 3];
        }
        buffers.process(plugin, kBlock, round % 2 == 1);
        runSignal(plugin, buffers, noise, kBlock, static_cast<int32_t>(plan.tailSeconds * 50.0), faults,
                  name() + " after a block holding NaN and infinities");
    }
}

TEST_P(Conformance, SilenceGivesSilenceOrADecayingTail) {
    const SweepPlan& plan = sweepPlan();
    constexpr float kRate = 48000.0f;
    constexpr int32_t kBlock = 480;  // 10 ms
    const int32_t tailBlocks = static_cast<int32_t>(plan.tailSeconds * 100.0);
    const int32_t signalBlocks = 25;
    auto instance = open();
    ASSERT_TRUE(instance);
    Instance& plugin = *instance;
    Rng rng(seedFor(name()) + 3);
    StereoBuffers buffers(kBlock);
    FaultLog faults;

    // Silence from the start, under random settings held still.
    randomiseParameters(plugin, rng);
    prepare(plugin, kRate, kBlock);
    SignalSource silence(Signal::Silence, kRate, 0);
    runSignal(plugin, buffers, silence, kBlock, tailBlocks * 3 / 4, faults, name() + " silence");
    const float settled = runSignal(plugin, buffers, silence, kBlock, tailBlocks / 4, faults, name() + " silence");
    EXPECT_LE(settled, 1e-4f) << "silence in: output still at " << settled << " after " << plan.tailSeconds * 0.75
                              << " s";

    // After each signal, the tail may ring on but must not grow.
    for (const Signal signal : kSignals) {
        if (signal == Signal::Silence) continue;
        const std::string where = name() + " tail after " + signalName(signal);
        randomiseParameters(plugin, rng);
        plugin.resume();
        SignalSource source(signal, kRate, rng.next());
        const float during = runSignal(plugin, buffers, source, kBlock, signalBlocks, faults, where);
        const float early = runSignal(plugin, buffers, silence, kBlock, tailBlocks / 2, faults, where);
        const float late = runSignal(plugin, buffers, silence, kBlock, tailBlocks - tailBlocks / 2, faults, where);
        EXPECT_LE(late, 2.0f * std::max(during, early) + 1e-6f)
            << where << ": the tail grows (peak " << std::max(during, early) << " before, " << late << " later)";
    }
}

TEST_P(Conformance, BlockAfterSilenceCostsAboutTheSame) {
    // Reported, not asserted: a tail decaying into subnormal numbers would make
    // silent blocks many times slower than loud ones.
    const int32_t kLoudBlocks = sweepPlan().denormalLoudBlocks;
    const int32_t kQuietBlocks = 5 * kLoudBlocks;
    const int32_t kTimed = kLoudBlocks / 4;
    constexpr float kRate = 44100.0f;
    constexpr int32_t kBlock = 256;
    auto instance = open();
    ASSERT_TRUE(instance);
    Instance& plugin = *instance;
    prepare(plugin, kRate, kBlock);
    StereoBuffers buffers(kBlock);
    SignalSource noise(Signal::Noise, kRate, seedFor(name()));

    const auto timeBlocks = [&](int32_t blocks, bool loud) {
        std::vector<double> times;
        for (int32_t b = 0; b < blocks; ++b) {
            if (loud) {
                noise.fill(buffers.inPtr[0], buffers.inPtr[1], kBlock);
            } else {
                std::fill(buffers.in[0].begin(), buffers.in[0].end(), 0.0f);
                std::fill(buffers.in[1].begin(), buffers.in[1].end(), 0.0f);
            }
            const auto start = std::chrono::steady_clock::now();
            buffers.process(plugin, kBlock, false);
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        // Median of the last kTimed blocks.
        std::vector<double> last(times.end() - kTimed, times.end());
        std::nth_element(last.begin(), last.begin() + kTimed / 2, last.end());
        return last[kTimed / 2];
    };
    const double loud = timeBlocks(kLoudBlocks, true);
    const double quiet = timeBlocks(kQuietBlocks, false);
    std::printf("[ denormal ] %s: a block after %.1f s of silence costs %.2f x a loud block (%.1f us)\n",
                name().c_str(), kQuietBlocks * kBlock / kRate, quiet / loud, loud * 1e6);
}

TEST_P(Conformance, NoAllocationOrLockOnTheAudioThread) {
    if (!qvtest::audioThreadGuardAvailable()) GTEST_SKIP() << "sanitizers own the allocator";
    auto instance = open();
    ASSERT_TRUE(instance);
    Instance& plugin = *instance;
    Rng rng(seedFor(name()) + 4);
    StereoBuffers buffers(4096);
    const std::vector<uint8_t> defaults = plugin.getChunk();
    const int32_t programs = plugin.effect()->numPrograms;
    FaultLog faults;

    for (const float rate : {44100.0f, 96000.0f}) {
        plugin.setSampleRate(rate);
        plugin.setBlockSize(512);
        SignalSource source(Signal::Noise, rate, rng.next());
        source.fill(buffers.inPtr[0], buffers.inPtr[1], 512);
        buffers.process(plugin, 512, false);

        // Blocks longer than the announced size included: the driver raises it without a new prepare.
        int32_t step = 0;
        for (const int32_t block : {1, 17, 512, 4096, 64}) {
            for (const Signal signal : kSignals) {
                for (const bool inPlace : {false, true}) {
                    // Between blocks, as a host does: automation, programs and state.
                    randomiseParameters(plugin, rng);
                    if (step % 7 == 3) plugin.dispatch(vst::kOpSetProgram, 0, rng.below(programs));
                    if (step % 11 == 5) plugin.setChunk(defaults);
                    ++step;
                    SignalSource input(signal, rate, rng.next());
                    input.fill(buffers.inPtr[0], buffers.inPtr[1], block);
                    qvtest::AudioThreadGuard guard;
                    buffers.process(plugin, block, inPlace);
                    const qvtest::AudioThreadCounts counts = guard.counts();
                    if (counts.allocations || counts.locks) {
                        faults.add(name() + " at " + caseName(rate, block, inPlace, signal),
                                   std::to_string(counts.allocations) + " heap calls and " +
                                       std::to_string(counts.locks) + " lock calls in one block");
                    }
                }
            }
        }
    }
}

TEST_P(Conformance, StateSurvivesASaveAndLoad) {
    auto first = open();
    auto second = open();
    ASSERT_TRUE(first && second);
    Rng rng(seedFor(name()) + 5);
    randomiseParameters(*first, rng, keyBusSelectors(*first));
    const std::vector<uint8_t> saved = first->getChunk();
    ASSERT_GE(saved.size(), 16u);

    ASSERT_TRUE(second->setChunk(saved));
    EXPECT_EQ(second->getChunk(), saved) << "the reloaded state saves differently";
    EXPECT_EQ(parameterValues(*second), parameterValues(*first));

    // The same input gives the same output, sample for sample.
    constexpr int32_t kBlock = 256;
    StereoBuffers a(kBlock), b(kBlock);
    prepare(*first, 48000.0f, kBlock);
    prepare(*second, 48000.0f, kBlock);
    SignalSource noise(Signal::Noise, 48000.0, rng.next());
    for (int32_t block = 0; block < 24; ++block) {
        noise.fill(a.inPtr[0], a.inPtr[1], kBlock);
        if (block % 8 == 0) a.in[0][0] = a.in[1][0] = 1.0f;  // an impulse now and then
        b.in[0] = a.in[0];
        b.in[1] = a.in[1];
        a.process(*first, kBlock, false);
        b.process(*second, kBlock, false);
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(std::memcmp(a.out[c].data(), b.out[c].data(), sizeof(float) * kBlock), 0)
                << "outputs differ in block " << block << ", channel " << c;
        }
    }
}

TEST_P(Conformance, ProgramsRestoreTheirValues) {
    auto instance = open();
    ASSERT_TRUE(instance);
    Instance& plugin = *instance;
    const int32_t programs = plugin.effect()->numPrograms;

    // Two passes through every program, each pass starting after the last one.
    std::vector<std::vector<float>> firstPass;
    std::vector<std::vector<uint8_t>> firstChunks;
    plugin.dispatch(vst::kOpSetProgram, 0, programs - 1);
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t p = 0; p < programs; ++p) {
            plugin.dispatch(vst::kOpSetProgram, 0, p);
            EXPECT_EQ(plugin.dispatch(vst::kOpGetProgram), p);
            EXPECT_EQ(plugin.programName(), plugin.textQuery(vst::kOpGetProgramNameIndexed, p));
            const std::vector<float> values = parameterValues(plugin);
            for (size_t i = 0; i < values.size(); ++i) {
                EXPECT_TRUE(values[i] >= 0.0f && values[i] <= 1.0f) << "program " << p << " parameter " << i;
            }
            if (pass == 0) {
                firstPass.push_back(values);
                firstChunks.push_back(plugin.getChunk());
            } else {
                EXPECT_EQ(values, firstPass[static_cast<size_t>(p)]) << "program " << p << " applied again";
                EXPECT_EQ(plugin.getChunk(), firstChunks[static_cast<size_t>(p)]) << "program " << p;
            }
        }
    }
    // A program index the plug-in does not have changes nothing.
    const std::vector<uint8_t> before = plugin.getChunk();
    for (const intptr_t bad : {intptr_t{-1}, intptr_t{programs}, intptr_t{1} << 20}) {
        plugin.dispatch(vst::kOpSetProgram, 0, bad);
        EXPECT_EQ(plugin.getChunk(), before) << "program " << bad;
    }
}

TEST_P(Conformance, BrokenChunksChangeNothing) {
    auto instance = open();
    auto other = open();
    ASSERT_TRUE(instance && other);
    Instance& plugin = *instance;
    Rng rng(seedFor(name()) + 6);
    randomiseParameters(plugin, rng);
    randomiseParameters(*other, rng);
    const std::vector<uint8_t> state = plugin.getChunk();
    const std::vector<uint8_t> foreign = other->getChunk();
    const auto expectUnchanged = [&](const std::string& what) {
        EXPECT_EQ(plugin.getChunk(), state) << what << " changed the state";
    };

    // Every cut of another state's chunk inside its entries. A cut in the
    // trailing extra-block length loses nothing: such a chunk loads whole.
    size_t extraOffset = 0;
    chunkEntries(foreign, &extraOffset);
    for (size_t size = 0; size < foreign.size(); ++size) {
        const bool whole = size >= extraOffset;
        EXPECT_EQ(plugin.setChunk(foreign.data(), static_cast<intptr_t>(size)), whole) << "cut at " << size;
        if (whole) {
            EXPECT_EQ(plugin.getChunk(), foreign) << "cut at " << size;
            ASSERT_TRUE(plugin.setChunk(state));
        }
        expectUnchanged("a chunk cut at " + std::to_string(size));
        if (HasFailure()) return;
    }

    // Garbage, with and without a believable header.
    for (int k = 0; k < 200; ++k) {
        std::vector<uint8_t> garbage(static_cast<size_t>(rng.below(static_cast<int32_t>(2 * foreign.size()))));
        for (uint8_t& byte : garbage) byte = static_cast<uint8_t>(rng.next());
        if (k % 2 == 0 && garbage.size() >= 12) {
            std::memcpy(garbage.data(), foreign.data(), 8);  // "KIVP", version 2
            const uint32_t counts[] = {1, 3, 0xFFFFFFFFu, 0x7FFFFFFFu, static_cast<uint32_t>(rng.below(64) + 1)};
            const uint32_t count = counts[k / 2 % 5];
            for (int b = 0; b < 4; ++b) garbage[8 + static_cast<size_t>(b)] = static_cast<uint8_t>(count >> (8 * b));
        }
        plugin.setChunk(garbage);
        expectUnchanged("garbage chunk " + std::to_string(k));
        if (HasFailure()) return;
    }
    EXPECT_FALSE(plugin.setChunk(nullptr, 64));
    EXPECT_FALSE(plugin.setChunk(state.data(), -1));
    expectUnchanged("a null or negative chunk");

    // Longer than needed: trailing bytes, and an entry for a parameter this plug-in lacks.
    std::vector<uint8_t> longer = foreign;
    for (int k = 0; k < 100; ++k) longer.push_back(static_cast<uint8_t>(rng.next()));
    EXPECT_TRUE(plugin.setChunk(longer));
    EXPECT_EQ(plugin.getChunk(), foreign) << "trailing bytes";
    ASSERT_TRUE(plugin.setChunk(state));
    std::vector<uint8_t> unknown = foreign;
    const std::string id = "no_such_parameter";
    std::vector<uint8_t> entry(1 + id.size() + 8, 0);  // id length, id, plain 0, normalised 0
    entry[0] = static_cast<uint8_t>(id.size());
    std::memcpy(entry.data() + 1, id.data(), id.size());
    unknown.insert(unknown.begin() + static_cast<std::ptrdiff_t>(extraOffset), entry.begin(), entry.end());
    unknown[8] = static_cast<uint8_t>(unknown[8] + 1);  // count + 1 (fewer than 255 parameters)
    EXPECT_TRUE(plugin.setChunk(unknown));
    EXPECT_EQ(plugin.getChunk(), foreign) << "an entry for an unknown parameter";

    // Still processes.
    StereoBuffers buffers(256);
    prepare(plugin, 44100.0f, 256);
    SignalSource noise(Signal::Noise, 44100.0, rng.next());
    FaultLog faults;
    runSignal(plugin, buffers, noise, 256, 8, faults, name() + " after broken chunks");
}

TEST_P(Conformance, ControlThreadWhileAudioRuns) {
    const SweepPlan& plan = sweepPlan();
    auto instance = open();
    auto donor = open();
    ASSERT_TRUE(instance && donor);
    Instance& plugin = *instance;
    Rng rng(seedFor(name()) + 7);
    std::vector<std::vector<uint8_t>> chunks;
    for (int k = 0; k < 4; ++k) {
        randomiseParameters(*donor, rng);
        chunks.push_back(donor->getChunk());
    }
    chunks.push_back(std::vector<uint8_t>(chunks[0].begin(), chunks[0].begin() + chunks[0].size() / 2));
    const int32_t count = plugin.effect()->numParams;
    const int32_t programs = plugin.effect()->numPrograms;

    constexpr int32_t kBlock = 256;
    prepare(plugin, 48000.0f, kBlock);
    StereoBuffers buffers(kBlock);
    std::atomic<bool> controlStarted{false};
    std::atomic<bool> audioDone{false};
    std::string audioFault;  // written by the audio thread only, read after join
    std::thread audio([&] {
        while (!controlStarted.load()) std::this_thread::yield();  // the two must overlap
        SignalSource noise(Signal::Noise, 48000.0, 99);
        float peak = 0.0f;
        for (int32_t b = 0; b < plan.threadBlocks && audioFault.empty(); ++b) {
            noise.fill(buffers.inPtr[0], buffers.inPtr[1], kBlock);
            const bool inPlace = b % 2 == 1;
            buffers.process(plugin, kBlock, inPlace);
            const std::string fault = scanOutputs(buffers, kBlock, inPlace, peak);
            if (!fault.empty()) audioFault = "block " + std::to_string(b) + ": " + fault;
        }
        audioDone.store(true);
    });

    // Everything a host's control thread may call while audio runs (not the
    // rate, block size or switching, which hosts call while stopped).
    char text[256];
    vst::ParameterProperties props;
    char canDo[] = "bypass";
    int64_t calls = 0;
    controlStarted.store(true);
    do {
        const int32_t i = rng.below(count > 0 ? count : 1);
        switch (rng.below(11)) {
            case 0: plugin.setParameter(i, rng.unit()); break;
            case 1: plugin.getParameter(i); break;
            case 2: plugin.dispatch(vst::kOpGetParamDisplay, i, 0, text); break;
            case 3:
                plugin.dispatch(vst::kOpGetParamDisplay, i, 0, text);
                plugin.dispatch(vst::kOpStringToParameter, i, 0, text);
                break;
            case 4: plugin.dispatch(vst::kOpSetProgram, 0, rng.below(programs)); break;
            case 5: plugin.getChunk(); break;
            case 6: plugin.setChunk(chunks[static_cast<size_t>(rng.below(static_cast<int32_t>(chunks.size())))]); break;
            case 7:
                plugin.dispatch(vst::kOpGetProgramName, 0, 0, text);
                plugin.dispatch(vst::kOpGetProgram);
                break;
            case 8:
                plugin.dispatch(vst::kOpGetParameterProperties, i, 0, &props);
                plugin.dispatch(vst::kOpCanBeAutomated, i);
                break;
            case 9: plugin.dispatch(vst::kOpSetBypass, 0, rng.below(2)); break;
            default:
                plugin.dispatch(vst::kOpCanDo, 0, 0, canDo);
                plugin.dispatch(vst::kOpGetTailSize);
                plugin.dispatch(vst::kOpGetParamName, i, 0, text);
                break;
        }
        ++calls;
    } while (!audioDone.load());
    audio.join();
    EXPECT_TRUE(audioFault.empty()) << audioFault;
    std::printf("[ threads ] %s: %lld control calls during %d blocks\n", name().c_str(), static_cast<long long>(calls),
                plan.threadBlocks);
}

TEST_P(Conformance, InstancesRunSideBySide) {
    // Instances share nothing but the key bus: two of them processing on two
    // audio threads at once give, sample for sample, what one gives alone.
    constexpr int32_t kBlock = 256;
    const int32_t blocks = std::max(8, sweepPlan().threadBlocks / 4);
    Rng rng(seedFor(name()) + 9);
    auto reference = open();
    ASSERT_TRUE(reference);
    randomiseParameters(*reference, rng, keyBusSelectors(*reference));
    const std::vector<uint8_t> settings = reference->getChunk();
    const uint64_t noiseSeed = rng.next();

    const auto run = [&](Instance& plugin, std::vector<float>& output) {
        prepare(plugin, 48000.0f, kBlock);
        StereoBuffers buffers(kBlock);
        SignalSource noise(Signal::Noise, 48000.0, noiseSeed);
        output.clear();
        for (int32_t b = 0; b < blocks; ++b) {
            noise.fill(buffers.inPtr[0], buffers.inPtr[1], kBlock);
            buffers.process(plugin, kBlock, false);
            output.insert(output.end(), buffers.out[0].begin(), buffers.out[0].end());
            output.insert(output.end(), buffers.out[1].begin(), buffers.out[1].end());
        }
    };
    std::vector<float> alone;
    run(*reference, alone);
    reference.reset();

    auto first = open();
    auto second = open();
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->setChunk(settings));
    ASSERT_TRUE(second->setChunk(settings));
    std::vector<float> firstOut, secondOut;
    std::thread other([&] { run(*second, secondOut); });
    run(*first, firstOut);
    other.join();
    const auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
    };
    EXPECT_TRUE(same(firstOut, alone)) << "the first of two instances differs from one alone";
    EXPECT_TRUE(same(secondOut, alone)) << "the second of two instances differs from one alone";
}

TEST_P(Conformance, NullChannelsReadAsSilenceAndAreNotWritten) {
    // A host may hand a null channel pointer or a null channel array. A null
    // input reads as silence and a null output is not written: the other
    // outputs are, bit for bit, those of a twin handed silence on that input
    // or a buffer of its own for that output, and so are the normal blocks
    // that follow. A null array is no channels of that side: the blocks after
    // it stay finite.
    constexpr int32_t kBlock = 256;
    constexpr int32_t kNullBlocks = 3;
    constexpr int32_t kNormalBlocks = 3;
    constexpr float kRate = 44100.0f;  // the multi-effect runs only here
    struct Layout {
        const char* what;
        bool nullIn[2];
        bool nullOut[2];
        bool nullInArray;
        bool nullOutArray;
    };
    const Layout layouts[] = {
        {"left input null", {true, false}, {false, false}, false, false},
        {"right input null", {false, true}, {false, false}, false, false},
        {"left output null", {false, false}, {true, false}, false, false},
        {"right output null", {false, false}, {false, true}, false, false},
        {"input array null", {}, {}, true, false},
        {"output array null", {}, {}, false, true},
        {"both arrays null", {}, {}, true, true},
    };
    Rng rng(seedFor(name()) + 12);
    auto donor = open();
    ASSERT_TRUE(donor);
    randomiseParameters(*donor, rng, keyBusSelectors(*donor));
    const std::vector<uint8_t> settings = donor->getChunk();
    FaultLog faults;
    for (const Layout& layout : layouts) {
        const std::string where = name() + ", " + layout.what;
        auto subject = open();
        auto twin = open();
        ASSERT_TRUE(subject && twin);
        for (Instance* p : {subject.get(), twin.get()}) {
            ASSERT_TRUE(p->setChunk(settings));
            prepare(*p, kRate, kBlock);
        }
        const bool comparable = !layout.nullInArray && !layout.nullOutArray;
        StereoBuffers a(kBlock), b(kBlock);
        SignalSource noise(Signal::Noise, kRate, rng.next());
        for (int32_t block = 0; block < kNullBlocks + kNormalBlocks && !faults.full(); ++block) {
            const bool nulls = block < kNullBlocks;
            noise.fill(a.inPtr[0], a.inPtr[1], kBlock);
            for (int c = 0; c < 2; ++c) {
                b.in[c] = a.in[c];
                if (nulls && layout.nullIn[c]) std::fill(b.in[c].begin(), b.in[c].end(), 0.0f);
            }
            if (!nulls) {
                a.process(*subject, kBlock, false);
            } else {
                float* ins[2] = {layout.nullIn[0] ? nullptr : a.inPtr[0], layout.nullIn[1] ? nullptr : a.inPtr[1]};
                float* outs[2] = {layout.nullOut[0] ? nullptr : a.outPtr[0], layout.nullOut[1] ? nullptr : a.outPtr[1]};
                for (int c = 0; c < 2; ++c) {
                    if (layout.nullOut[c] || layout.nullOutArray) std::fill(a.out[c].begin(), a.out[c].end(), 7.0f);
                }
                subject->processReplacing(layout.nullInArray ? nullptr : ins, layout.nullOutArray ? nullptr : outs,
                                          kBlock);
            }
            float peak = 0.0f;
            for (int c = 0; c < 2; ++c) {
                const bool unwritten = nulls && (layout.nullOut[c] || layout.nullOutArray);
                if (unwritten) {
                    if (a.out[c] != std::vector<float>(kBlock, 7.0f)) faults.add(where, "a null output's buffer was written");
                    continue;
                }
                const int32_t bad = firstBadSample(a.out[c].data(), kBlock, peak);
                if (bad >= 0) faults.add(where + ", block " + std::to_string(block), "output " + std::to_string(c) + " is " + describeSample(a.out[c][bad]));
            }
            if (!comparable) continue;
            b.process(*twin, kBlock, false);
            for (int c = 0; c < 2; ++c) {
                if (nulls && layout.nullOut[c]) continue;
                if (std::memcmp(a.out[c].data(), b.out[c].data(), sizeof(float) * kBlock) != 0) {
                    faults.add(where + ", block " + std::to_string(block),
                               "output " + std::to_string(c) + " differs from the twin's");
                }
            }
        }
    }
}

TEST_P(Conformance, StoppedStateCallsWhileAudioRuns) {
    // Hosts switch processing off and on and change the rate and the block
    // size from a control thread while the audio thread processes (device
    // changes, removal). No fault, finite output, and no heap or lock call
    // on the audio thread: the control thread prepares, the audio thread
    // never waits.
    const int32_t blocks = sweepPlan().threadBlocks;
    constexpr int32_t kBlock = 256;
    auto instance = open();
    ASSERT_TRUE(instance);
    Instance& plugin = *instance;
    Rng rng(seedFor(name()) + 13);
    randomiseParameters(plugin, rng, keyBusSelectors(plugin));
    prepare(plugin, 44100.0f, kBlock);
    StereoBuffers buffers(kBlock);
    buffers.process(plugin, kBlock, false);  // a first block, as in the allocation check
    std::atomic<bool> controlStarted{false};
    std::atomic<bool> audioDone{false};
    std::atomic<int64_t> calls{0};
    constexpr int64_t kMinCalls = 32;
    std::string audioFault;  // written by the audio thread only, read after join
    long heapCalls = 0, lockCalls = 0;
    std::thread audio([&] {
        while (!controlStarted.load()) std::this_thread::yield();
        SignalSource noise(Signal::Noise, 44100.0, 5);
        float peak = 0.0f;
        // Every kind of call a few times over, however slowly a plug-in prepares.
        for (int32_t b = 0; (b < blocks || calls.load() < kMinCalls) && audioFault.empty(); ++b) {
            noise.fill(buffers.inPtr[0], buffers.inPtr[1], kBlock);
            const bool inPlace = b % 2 == 1;
            {
                qvtest::AudioThreadGuard guard;
                buffers.process(plugin, kBlock, inPlace);
                const qvtest::AudioThreadCounts counts = guard.counts();
                heapCalls += counts.allocations;
                lockCalls += counts.locks;
            }
            const std::string fault = scanOutputs(buffers, kBlock, inPlace, peak);
            if (!fault.empty()) audioFault = "block " + std::to_string(b) + ": " + fault;
        }
        audioDone.store(true);
    });

    const float rates[] = {44100.0f, 48000.0f, 44100.0f, 96000.0f};
    const int32_t sizes[] = {256, 64, 1024, 512};
    controlStarted.store(true);
    do {
        const int64_t call = calls.load();
        const auto k = static_cast<size_t>(call / 4 % 4);
        switch (call % 4) {
            case 0: plugin.suspend(); break;
            case 1: plugin.setSampleRate(rates[k]); break;
            case 2: plugin.setBlockSize(sizes[k]); break;
            default: plugin.resume(); break;
        }
        ++calls;
    } while (!audioDone.load());
    audio.join();
    EXPECT_TRUE(audioFault.empty()) << audioFault;
    EXPECT_EQ(heapCalls, 0) << "heap calls on the audio thread";
    EXPECT_EQ(lockCalls, 0) << "lock calls on the audio thread";
    // Processing goes on as usual afterwards.
    prepare(plugin, 44100.0f, kBlock);
    SignalSource noise(Signal::Noise, 44100.0, 6);
    FaultLog faults;
    runSignal(plugin, buffers, noise, kBlock, 8, faults, name() + " after the stopped-state calls");
    std::printf("[ threads ] %s: %lld stopped-state calls during %d blocks\n", name().c_str(),
                static_cast<long long>(calls.load()), blocks);
}

TEST_P(Conformance, SampleRateZeroOrNegativeZeroKeepsOutputFinite) {
    // A host may send 0 before it knows the rate, and -0.0 passes a test for
    // "not negative" while 1 / -0.0 is minus infinity. Either must leave the
    // output finite, and a real rate set afterwards works as usual.
    constexpr int32_t kBlock = 256;
    Rng rng(seedFor(name()) + 10);
    StereoBuffers buffers(kBlock);
    FaultLog faults;
    for (const float rate : {-0.0f, 0.0f}) {
        for (int32_t round = 0; round < sweepPlan().abuseRounds && !faults.full(); ++round) {
            auto instance = open();
            ASSERT_TRUE(instance);
            Instance& plugin = *instance;
            settingsForRound(plugin, round, rng, keyBusSelectors(plugin));
            const std::string where = name() + " at rate " + (std::signbit(rate) ? "-0" : "0") + ", round " +
                                      std::to_string(round);
            prepare(plugin, rate, kBlock);
            SignalSource noise(Signal::Noise, 48000.0, rng.next());
            runSignal(plugin, buffers, noise, kBlock, 8, faults, where);
            prepare(plugin, 48000.0f, kBlock);
            runSignal(plugin, buffers, noise, kBlock, 8, faults, where + ", then at 48000 Hz");
        }
    }
}

TEST_P(Conformance, RatesOfAFewHertzOrSubnormalKeepOutputFinite) {
    // Any positive rate a host names must be survived: at a few hertz a
    // design meant for audio would put its frequency above half the rate,
    // and a subnormal rate reads as 0 on the audio thread, where flush-to-zero
    // is on. 48 kHz set afterwards works as usual.
    constexpr int32_t kBlock = 256;
    const float rates[] = {0.7f, 1.3f, 1.5f, 3.3f, 100.0f, 1000.0f, 4000.0f, 1e-20f, 1e-38f, 1.4e-45f};
    const int32_t rounds = sweepPlan().abuseRounds;
    Rng rng(seedFor(name()) + 13);
    StereoBuffers buffers(kBlock);
    FaultLog faults;
    for (const float rate : rates) {
        for (int32_t round = 0; round < rounds && !faults.full(); ++round) {
            auto instance = open();
            ASSERT_TRUE(instance);
            Instance& plugin = *instance;
            settingsForRound(plugin, round, rng, keyBusSelectors(plugin));
            char where[128];
            std::snprintf(where, sizeof where, "%s at rate %g, round %d", name().c_str(), static_cast<double>(rate),
                          round);
            prepare(plugin, rate, kBlock);
            SignalSource noise(Signal::Noise, 48000.0, rng.next());
            runSignal(plugin, buffers, noise, kBlock, 8, faults, where);
            prepare(plugin, 48000.0f, kBlock);
            runSignal(plugin, buffers, noise, kBlock, 4, faults, std::string(where) + ", then at 48000 Hz");
        }
    }
}

TEST_P(Conformance, CrossedOrPartlyAliasedBuffersGiveTheSeparateResult) {
    // Hosts reuse buffers: an output may be another channel's input. Each
    // layout against separate buffers, two instances with the same settings
    // fed the same noise, bit for bit per block (NaN payloads included), and
    // after the first block without allocating or locking. The
    // defaults come first: there some plug-ins copy their input as it is.
    constexpr int32_t kBlock = 256;
    constexpr int32_t kBlocks = 6;
    StereoBuffers separate(kBlock), aliased(kBlock);
    struct Layout {
        const char* name;
        float* outputs[2];
    };
    const Layout layouts[] = {
        {"crossed", {aliased.inPtr[1], aliased.inPtr[0]}},
        {"left output on the right input", {aliased.inPtr[1], aliased.outPtr[1]}},
        {"right output on the left input", {aliased.outPtr[0], aliased.inPtr[0]}},
        {"in place", {aliased.inPtr[0], aliased.inPtr[1]}},
    };
    const int32_t rounds = std::min(sweepPlan().abuseRounds, 4);  // the top, the bottom, then random settings
    Rng rng(seedFor(name()) + 14);
    FaultLog faults;
    for (const Layout& layout : layouts) {
        for (int32_t round = -1; round < rounds && !faults.full(); ++round) {
            auto setup = open();
            ASSERT_TRUE(setup);
            if (round >= 0) settingsForRound(*setup, round, rng, keyBusSelectors(*setup));
            const std::vector<uint8_t> settings = setup->getChunk();
            auto reference = open();
            auto instance = open();
            ASSERT_TRUE(reference && instance);
            ASSERT_TRUE(reference->setChunk(settings));
            ASSERT_TRUE(instance->setChunk(settings));
            prepare(*reference, 48000.0f, kBlock);
            prepare(*instance, 48000.0f, kBlock);
            SignalSource noise(Signal::Noise, 48000.0, rng.next());
            float* const* outputs = layout.outputs;
            for (int32_t b = 0; b < kBlocks && !faults.full(); ++b) {
                noise.fill(separate.inPtr[0], separate.inPtr[1], kBlock);
                for (int c = 0; c < 2; ++c) std::copy_n(separate.inPtr[c], kBlock, aliased.inPtr[c]);
                separate.process(*reference, kBlock, false);
                {
                    qvtest::AudioThreadGuard guard;
                    aliased.process(*instance, kBlock, outputs);
                    const qvtest::AudioThreadCounts counts = guard.counts();
                    // Both 0 where sanitizers own the allocator; the fixture
                    // sizes its own records in its first block.
                    if (b > 0 && (counts.allocations || counts.locks)) {
                        faults.add(name() + ", " + layout.name,
                                   std::to_string(counts.allocations) + " heap calls and " +
                                       std::to_string(counts.locks) + " lock calls in one block");
                    }
                }
                for (int c = 0; c < 2; ++c) {
                    if (std::memcmp(outputs[c], separate.outPtr[c], sizeof(float) * kBlock) != 0) {
                        faults.add(name() + ", " + layout.name + ", " +
                                       (round < 0 ? std::string("defaults") : "round " + std::to_string(round)),
                                   "output " + std::to_string(c) + " of block " + std::to_string(b) +
                                       " differs from separate buffers");
                    }
                }
            }
        }
    }
}

TEST_P(Conformance, EveryAlgorithmOfASelectorRunsAt44100) {
    // A library whose choice parameter selects its signal path runs each
    // choice at 44.1 kHz, where all of them exist: every signal and block
    // size in turn, in place and not, one block with NaN and infinities that
    // must leave no trace in the blocks after it, nothing allocated or locked
    // on the audio thread, and a control thread changing the other
    // parameters and reading texts all along. The choice is set from the
    // audio thread, as a host's automation does.
    const AlgorithmSelector* selector = algorithmSelectorOf(name().c_str());
    if (selector == nullptr) GTEST_SKIP() << name() << " has no algorithm selector";
    const SweepPlan& plan = sweepPlan();
    auto instance = open();
    ASSERT_TRUE(instance);
    Instance& plugin = *instance;
    const int32_t count = plugin.effect()->numParams;
    ASSERT_LT(selector->parameter, count);
    constexpr int32_t kSizes[] = {1, 17, 128, 300, 512};
    prepare(plugin, 44100.0f, 512);
    StereoBuffers buffers(512);
    Rng rng(seedFor(name()) + 21);
    FaultLog faults;
    const int32_t badBlock = plan.blocksPerChoice - 3;

    std::atomic<bool> done{false};
    std::thread control([&] {
        Rng controlRng(seedFor(name()) + 22);
        char text[256];
        while (!done.load()) {
            const int32_t i = controlRng.below(count);
            if (i != selector->parameter && controlRng.below(2) == 0) plugin.setParameter(i, controlRng.unit());
            plugin.dispatch(vst::kOpGetParamDisplay, i, 0, text);
            plugin.getParameter(i);
        }
    });
    for (int32_t k = 0; k < selector->choices && !faults.full(); ++k) {
        plugin.setParameter(selector->parameter, selectorValue(*selector, k));
        const std::string where = name() + " choice " + std::to_string(k);
        for (int32_t b = 0; b < plan.blocksPerChoice && !faults.full(); ++b) {
            const int32_t block = kSizes[b % 5];
            const bool inPlace = b % 2 == 1;
            SignalSource source(kSignals[b % 5], 44100.0, rng.next());
            source.fill(buffers.inPtr[0], buffers.inPtr[1], block);
            if (b == badBlock) {
                buffers.in[0][static_cast<size_t>(rng.below(block))] = std::numeric_limits<float>::quiet_NaN();
                buffers.in[1][static_cast<size_t>(rng.below(block))] = std::numeric_limits<float>::infinity();
                buffers.in[static_cast<size_t>(rng.below(2))][static_cast<size_t>(rng.below(block))] =
                    -std::numeric_limits<float>::infinity();
            }
            qvtest::AudioThreadGuard guard;
            buffers.process(plugin, block, inPlace);
            const qvtest::AudioThreadCounts counts = guard.counts();
            if (counts.allocations || counts.locks) {
                faults.add(where + ", block " + std::to_string(b),
                           std::to_string(counts.allocations) + " heap calls and " + std::to_string(counts.locks) +
                               " lock calls in one block");
            }
            if (b == badBlock) continue;  // the block itself may come out non-finite
            float peak = 0.0f;
            const std::string fault = scanOutputs(buffers, block, inPlace, peak);
            if (!fault.empty()) {
                faults.add(where + ", " + signalName(kSignals[b % 5]) + " block " + std::to_string(b) +
                               (b > badBlock ? " after NaN and infinities" : ""),
                           fault);
            }
        }
    }
    done.store(true);
    control.join();
}

TEST_P(Conformance, HugeInputLeavesNoTrace) {
    // Finite input far beyond any real signal: the loud block itself may come
    // out huge or not finite, but no state it leaves may overflow later, so
    // every block of ordinary noise after it is finite and bounded. A library
    // that delays its input still holds the loud block's last samples: they
    // leave in the next frames, as many as its reported delay, and may ring
    // within the block that carries them, so only the blocks after that count.
    constexpr float kRate = 48000.0f;
    constexpr int32_t kBlock = 480;
    constexpr int32_t kBlocksAfter = 30;  // 0.3 s: longer than any release seen to carry an overflow
    // A key send publishes the huge peak: a library with the key bus runs as
    // its twin on this build's own bus file.
    if (const std::string twin = privateBusTwin(name()); !twin.empty()) {
        library_ = Library::load(twin);
        ASSERT_TRUE(library_) << twin;
    }
    const float scales[] = {1e20f, 1e30f, std::numeric_limits<float>::max()};
    Rng rng(seedFor(name()) + 12);
    StereoBuffers buffers(kBlock);
    FaultLog faults;
    for (const float scale : scales) {
        auto instance = open();
        ASSERT_TRUE(instance);
        Instance& plugin = *instance;
        for (int32_t round = 0; round < sweepPlan().abuseRounds && !faults.full(); ++round) {
            settingsForRound(plugin, round, rng);
            prepare(plugin, kRate, kBlock);
            const int32_t heldBlocks = (std::max(plugin.effect()->initialDelay, 0) + kBlock - 1) / kBlock;
            char where[160];
            std::snprintf(where, sizeof where, "%s after one block of noise at %g, round %d", name().c_str(),
                          static_cast<double>(scale), round);
            SignalSource noise(Signal::Noise, kRate, rng.next());
            runSignal(plugin, buffers, noise, kBlock, 4, faults, where);
            noise.fill(buffers.inPtr[0], buffers.inPtr[1], kBlock);
            for (int c = 0; c < 2; ++c) {
                for (float& x : buffers.in[static_cast<size_t>(c)]) x *= scale;  // |x| < 1: stays finite
            }
            buffers.process(plugin, kBlock, round % 2 == 1);
            for (int32_t b = 0; b < heldBlocks; ++b) {
                noise.fill(buffers.inPtr[0], buffers.inPtr[1], kBlock);
                buffers.process(plugin, kBlock, false);
            }
            runSignal(plugin, buffers, noise, kBlock, kBlocksAfter, faults, where);
        }
    }
}

TEST_P(Conformance, AbsurdKeyLevelsAreHarmless) {
    // Any local process can publish any finite level on the key bus, up to the
    // largest float. Through a compressor's Key In such a level may only
    // reduce: the output stays finite and no louder than with the bus silent.
    // As a modulation source it moves a control by design (louder included),
    // and only has to keep the output finite.
    const std::string twin = privateBusTwin(name());
    if (twin.empty()) GTEST_SKIP() << name() << " carries no key bus";
    library_ = Library::load(twin);
    ASSERT_TRUE(library_) << twin;
    constexpr float kRate = 48000.0f;
    constexpr int32_t kBlock = 480;
    constexpr int32_t kBlocks = 12;
    constexpr double kLouderBound = 1.2589254;  // +1 dB of output energy
    const float levels[] = {2e38f, std::numeric_limits<float>::max()};
    auto probe = open();
    ASSERT_TRUE(probe);
    const std::vector<bool> selectors = keyBusSelectors(*probe);
    Rng rng(seedFor(name()) + 11);
    StereoBuffers buffers(kBlock);
    FaultLog faults;

    // Output energy of a run on fresh noise, every bus holding `level`,
    // published again before each block so that it never goes stale.
    const auto run = [&](const std::vector<uint8_t>& settings, float level, uint64_t seed, const std::string& where) {
        auto instance = open();
        if (!instance || !instance->setChunk(settings)) {
            faults.add(where, "could not open an instance with the settings");
            return 0.0;
        }
        prepare(*instance, kRate, kBlock);
        SignalSource noise(Signal::Noise, kRate, seed);
        double energy = 0.0;
        float peak = 0.0f;
        for (int32_t b = 0; b < kBlocks && !faults.full(); ++b) {
            for (unsigned bus = 1; bus <= kiv::kKeyBusCount; ++bus) kiv::KeyBus::write(bus, level);
            noise.fill(buffers.inPtr[0], buffers.inPtr[1], kBlock);
            buffers.process(*instance, kBlock, false);
            const std::string fault = scanOutputs(buffers, kBlock, false, peak);
            if (!fault.empty()) faults.add(where + ", block " + std::to_string(b), fault);
            for (int c = 0; c < 2; ++c) {
                for (int32_t i = 0; i < kBlock; ++i) {
                    const double y = buffers.out[c][static_cast<size_t>(i)];
                    energy += y * y;
                }
            }
        }
        return energy;
    };

    int32_t runs = 0;
    double loudest = 0.0;  // largest keyed / silent energy ratio through Key In
    for (int32_t s = 0; s < static_cast<int32_t>(selectors.size()); ++s) {
        if (!selectors[static_cast<size_t>(s)]) continue;
        const std::string selector = probe->parameterName(s);
        const bool keyIn = selector == "Key In";
        for (int32_t round = 0; round < sweepPlan().abuseRounds && !faults.full(); ++round) {
            auto setup = open();
            ASSERT_TRUE(setup);
            // The other selectors stay at their defaults (own detector, no modulation).
            settingsForRound(*setup, round, rng, selectors);
            for (unsigned bus = 1; bus <= kiv::kKeyBusCount; ++bus) {
                setup->setParameter(s, static_cast<float>(bus) / 4.0f);  // Own or Off, then buses A to D
                const std::string where = name() + " " + selector + " " + setup->parameterDisplay(s) + ", round " +
                                          std::to_string(round);
                const std::vector<uint8_t> settings = setup->getChunk();
                const uint64_t seed = rng.next();
                const double silent = run(settings, 0.0f, seed, where + ", bus silent");
                for (const float level : levels) {
                    char what[64];
                    std::snprintf(what, sizeof what, ", level %g", static_cast<double>(level));
                    const double keyed = run(settings, level, seed, where + what);
                    ++runs;
                    if (!keyIn) continue;
                    if (silent > 0.0) loudest = std::max(loudest, keyed / silent);
                    if (!(keyed <= silent * kLouderBound)) {
                        char text[128];
                        std::snprintf(text, sizeof text, "output energy %.1f dB above the silent bus's",
                                      10.0 * std::log10(keyed / silent));
                        faults.add(where + what, text);
                    }
                }
            }
        }
    }
    if (loudest > 0.0) {
        std::printf("[ keys ] %s: %d runs at absurd levels, Key In at most %+.1f dB against a silent bus\n",
                    name().c_str(), runs, 10.0 * std::log10(loudest));
    } else {
        std::printf("[ keys ] %s: %d runs at absurd levels\n", name().c_str(), runs);
    }
}

std::string testName(const ::testing::TestParamInfo<Deliverable>& info) {
    std::string id = info.param.name;
    std::replace_if(id.begin(), id.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return id;
}

INSTANTIATE_TEST_SUITE_P(Built, Conformance, ::testing::ValuesIn(targets()), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Conformance);

}  // namespace
