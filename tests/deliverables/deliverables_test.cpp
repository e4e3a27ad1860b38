// Every built library, loaded the way a host loads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "elf_info.h"
#include "identities.h"
#include "test_host.h"

namespace vst = kiv::vst;
using qvtest::Instance;
using qvtest::Library;

namespace {

std::vector<qvtest::Deliverable> allLibraries() {
    auto list = qvtest::builtDeliverables();
    list.push_back({"QV-Fixture", qvtest::testPluginPath("QV-Fixture")});
    return list;
}

TEST(Libraries, TheBuildHasDeliverables) { EXPECT_FALSE(qvtest::builtDeliverables().empty()); }

// Each library must export the single symbol VSTPluginMain, be linked with immediate binding and
// RELRO, depend only on the listed system libraries, and match the test process's word size.
TEST(Libraries, ExportOnlyTheEntryAndNeedOnlyTheSystemLibraries) {
    // The C runtime, maths, threads and dl libraries, plus the dynamic loader of each of the three
    // targets: armhf, aarch64 and x86-64.
    const std::set<std::string> allowed = {"libc.so.6",        "libm.so.6",           "libpthread.so.0",
                                           "libdl.so.2",       "ld-linux-armhf.so.3", "ld-linux-aarch64.so.1",
                                           "ld-linux-x86-64.so.2"};
    for (const auto& d : allLibraries()) {
        SCOPED_TRACE(d.name);
        const ElfInfo elf = readElf(d.path);
        ASSERT_TRUE(elf.ok) << elf.error;
        EXPECT_EQ(elf.definedSymbols, std::vector<std::string>{"VSTPluginMain"});
        EXPECT_TRUE(elf.bindNow);
        EXPECT_TRUE(elf.hasRelro);
#ifndef QV_SANITIZED
        for (const auto& lib : elf.needed) EXPECT_TRUE(allowed.count(lib)) << lib;
#endif
        // The library's ELF class must match this process's pointer width: 64 on x86-64 and
        // aarch64, 32 on armhf.
        EXPECT_EQ(elf.bits, static_cast<int>(sizeof(void*) * 8));
#if defined(__aarch64__)
        // Loadable on kernels with 64 KB pages.
        for (uint64_t align : elf.loadAlignments) EXPECT_GE(align, 65536u);
#endif
        // There must be at least one loadable segment, so the aarch64 alignment loop above cannot
        // pass by having nothing to check.
        EXPECT_FALSE(elf.loadAlignments.empty());
    }
}

// One loaded library must serve twenty instances in turn, each created and destroyed by the loop,
// and each asking the host for its version exactly once.
TEST(Libraries, OpenAndCloseRepeatedly) {
    for (const auto& d : allLibraries()) {
        SCOPED_TRACE(d.name);
        std::string error;
        auto lib = Library::load(d.path, &error);
        ASSERT_TRUE(lib) << error;
        for (int k = 0; k < 20; ++k) {
            auto instance = Instance::create(lib);
            ASSERT_TRUE(instance);
            EXPECT_EQ(instance->log().versionQueries, 1);
        }
        // A host that answers the version query with 0 must get no instance at all.
        qvtest::HostOptions refuse;
        refuse.versionAnswer = 0;
        EXPECT_FALSE(Instance::create(lib, refuse));
    }
}

// Only built deliverables are checked here, so only they need a row in kIdentities; the row is
// found by effect name.
TEST(Libraries, IdentityAsSpecified) {
    for (const auto& d : qvtest::builtDeliverables()) {
        SCOPED_TRACE(d.name);
        // kIdentities is a plain array, so find_if yields a pointer and a missing row compares
        // equal to std::end.
        const auto* id = std::find_if(std::begin(kIdentities), std::end(kIdentities),
                                      [&](const Identity& i) { return d.name == i.name; });
        ASSERT_NE(id, std::end(kIdentities)) << "no identity row";
        auto instance = Instance::create(Library::load(d.path));
        ASSERT_TRUE(instance);
        const vst::Effect& e = *instance->effect();
        EXPECT_EQ(e.magic, vst::kEffectMagic);
        // The row's uniqueId is read as a five-character array, four letters and a terminator, and
        // packed with fourCC to match the effect's uniqueID.
        EXPECT_EQ(e.uniqueID, vst::fourCC(*reinterpret_cast<const char(*)[5]>(id->uniqueId)));
        EXPECT_EQ(e.version, id->version);
        EXPECT_EQ(e.numParams, id->numParams);
        EXPECT_EQ(e.numPrograms, id->numPrograms);
        EXPECT_EQ(e.numInputs, 2);
        EXPECT_EQ(e.numOutputs, 2);
        // The whole flag word is compared, so any flag added or dropped fails the test.
        EXPECT_EQ(e.flags, 0x30);
        EXPECT_EQ(e.initialDelay, id->initialDelay);
        EXPECT_EQ(e.ioRatio, 1.0f);
        // The deprecated accumulating entry point and the double-precision one are both absent.
        EXPECT_EQ(e.process, nullptr);
        EXPECT_EQ(e.processDoubleReplacing, nullptr);
        EXPECT_EQ(instance->effectName(), d.name);
        EXPECT_EQ(instance->product(), d.name);
        EXPECT_EQ(instance->vendor(), "Quill Varden");
        EXPECT_EQ(instance->dispatch(vst::kOpGetVendorVersion), id->version);
        EXPECT_EQ(instance->dispatch(vst::kOpGetTailSize), id->tailSize);
        EXPECT_EQ(instance->dispatch(vst::kOpGetPlugCategory), 1);
        EXPECT_EQ(instance->dispatch(vst::kOpGetVstVersion), 2400);
        // Copied into a writable array so that it can be passed as the dispatcher's pointer
        // argument.
        char bypass[] = "bypass";
        EXPECT_EQ(instance->dispatch(vst::kOpCanDo, 0, 0, bypass), id->bypassCanDo);
        // Every parameter's normalised value lies in 0..1, and its name and display text fit in 31
        // characters.
        for (int32_t i = 0; i < e.numParams; ++i) {
            const float n = instance->getParameter(i);
            EXPECT_GE(n, 0.0f);
            EXPECT_LE(n, 1.0f);
            EXPECT_LE(instance->parameterName(i).size(), 31u);
            EXPECT_LE(instance->parameterDisplay(i).size(), 31u);
        }
    }
}

TEST(Zelkova, KeySendParameter) {
    auto instance = qvtest::openDeliverable("QV-Zelkova");
    ASSERT_TRUE(instance);
    Instance& z = *instance;
    ASSERT_EQ(z.effectName(), "QV-Zelkova");
    EXPECT_EQ(z.parameterName(0), "Key Send");
    EXPECT_EQ(z.parameterLabel(0), "");
    EXPECT_EQ(z.parameterDisplay(0), "Bus A");
    // The default "Bus A" sits at 0.25, the second of the five steps.
    EXPECT_FLOAT_EQ(z.getParameter(0), 0.25f);
    const char* choices[] = {"Off", "Bus A", "Bus B", "Bus C", "Bus D"};
    // Each choice maps to k / 4: Off 0, Bus A 0.25, Bus B 0.5, Bus C 0.75, Bus D 1; the display
    // text must read the choice back unchanged.
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(z.stringToParameter(0, choices[k]));
        EXPECT_FLOAT_EQ(z.getParameter(0), static_cast<float>(k) / 4.0f);
        EXPECT_EQ(z.parameterDisplay(0), choices[k]);
    }
    // A prefix of a choice's name is refused rather than matched.
    EXPECT_FALSE(z.stringToParameter(0, "Bus"));
    vst::ParameterProperties props;
    ASSERT_EQ(z.dispatch(vst::kOpGetParameterProperties, 0, 0, &props), 1);
    EXPECT_EQ(props.flags, vst::kParamUsesFloatStep);  // five buses a quarter apart on the host's 0..1
    EXPECT_EQ(props.stepFloat, 0.25f);
    EXPECT_EQ(z.programName(), "Default");
    EXPECT_EQ(z.dispatch(vst::kOpCanBeAutomated, 0), 1);
}

// The fixture is built to probe the host side: over-long names, a latency, programs, a gain
// parameter and a time-info request, all answered with a tempo of 98.
TEST(Fixture, ThroughTheRealInterface) {
    qvtest::HostOptions options;
    options.answerTime = true;
    options.time.tempo = 98.0;
    options.time.flags = vst::kTimeTempoValid;
    auto instance = Instance::create(Library::load(qvtest::testPluginPath("QV-Fixture")), options);
    ASSERT_TRUE(instance);
    Instance& f = *instance;
    EXPECT_EQ(f.effect()->numPrograms, 3);
    EXPECT_EQ(f.effect()->initialDelay, 3);
    // Names are cut to 31 characters: "QV-Fixture with a name longer th" and "A parameter name of
    // forty chara" are 31 characters each.
    EXPECT_EQ(f.effectName(), "QV-Fixture with a name longer th");
    EXPECT_EQ(f.parameterName(6), "A parameter name of forty chara");
    EXPECT_EQ(f.parameterDisplay(1), "1000");
    EXPECT_EQ(f.parameterLabel(1), "Hz");

    intptr_t answer = 0;
    // Program names are cut shorter, to 24 characters: "A program name longer th".
    EXPECT_EQ(f.textQuery(vst::kOpGetProgramNameIndexed, 2, &answer), "A program name longer th");
    f.dispatch(vst::kOpSetProgram, 0, 1);
    EXPECT_EQ(f.programName(), "Short");
    // Selecting program 1 ("Short") also sets parameter 0, which then shows 6.0.
    EXPECT_EQ(f.parameterDisplay(0), "6.0");

    // The text may carry its unit; the " dB" suffix is accepted.
    ASSERT_TRUE(f.stringToParameter(0, "-3.5 dB"));
    EXPECT_EQ(f.parameterDisplay(0), "-3.5");
    // 20.5 / 48 means the gain spans 48 dB with -3.5 sitting 20.5 dB above the bottom, so the
    // range is -24 to +24 dB and 0.5 is 0 dB.
    EXPECT_FLOAT_EQ(f.getParameter(0), 20.5f / 48.0f);

    // Processing: gain applied to separate buffers, input kept in place.
    std::vector<std::vector<float>> in(2, std::vector<float>(64, 1.0f)), out(2, std::vector<float>(64, 5.0f));
    f.setParameter(0, 0.5f);  // 0 dB
    f.setSampleRate(48000.0f);
    f.setBlockSize(64);
    f.resume();
    f.processSeparate(in, out, 64);
    // At 0 dB the gain is 1, so a 1.0 input gives exactly 1.0.
    EXPECT_EQ(out[0][63], 1.0f);
    // The fixture asks for time info exactly once in the block, with this exact flag word.
    EXPECT_EQ(f.log().timeRequests, 1);
    EXPECT_EQ(f.log().lastTimeRequestFlags, 0x3E00);

    // State through the host's chunk calls into a second instance.
    const auto chunk = f.getChunk();
    ASSERT_FALSE(chunk.empty());
    auto second = Instance::create(Library::load(qvtest::testPluginPath("QV-Fixture")));
    ASSERT_TRUE(second->setChunk(chunk));
    for (int32_t i = 0; i < f.effect()->numParams; ++i) EXPECT_EQ(second->getParameter(i), f.getParameter(i)) << i;
    EXPECT_EQ(second->getChunk(), chunk);
}

// A saved state loads into a fresh instance as it was: saving that instance
// again gives the same bytes, the same cells and the same display texts, at
// the defaults, after each program and after values the host set at random.
TEST(Libraries, StateRoundTripsThroughAFreshInstance) {
    for (const auto& d : allLibraries()) {
        SCOPED_TRACE(d.name);
        auto lib = Library::load(d.path);
        auto instance = Instance::create(lib);
        ASSERT_TRUE(instance);
        Instance& p = *instance;
        const int32_t n = p.effect()->numParams;
        // Saves the current state, loads it into a new instance from the same library, and
        // requires the new instance to save identical bytes and show identical values and texts
        // for every parameter.
        const auto check = [&](const std::string& what) {
            const auto chunk = p.getChunk();
            ASSERT_FALSE(chunk.empty()) << what;
            auto fresh = Instance::create(lib);
            ASSERT_TRUE(fresh->setChunk(chunk)) << what;
            EXPECT_EQ(fresh->getChunk(), chunk) << what;
            for (int32_t i = 0; i < n; ++i) {
                EXPECT_EQ(fresh->getParameter(i), p.getParameter(i)) << what << ", parameter " << i;
                EXPECT_EQ(fresh->parameterDisplay(i), p.parameterDisplay(i)) << what << ", parameter " << i;
            }
        };
        check("defaults");
        // Each program is checked in turn on the same instance, so any state one program leaves
        // behind is included in the next save.
        for (int32_t k = 0; k < p.effect()->numPrograms; ++k) {
            p.dispatch(vst::kOpSetProgram, 0, k);
            check("program " + std::to_string(k));
        }
        for (int round = 0; round < 4; ++round) {
            // A fixed pseudo-random value per parameter and round, (i*53 + round*31 + 7) mod 97
            // over 96, always in 0..1; for example parameter 0 in round 0 gets 7/96.
            for (int32_t i = 0; i < n; ++i) p.setParameter(i, static_cast<float>((i * 53 + round * 31 + 7) % 97) / 96.0f);
            check("values set by the host, round " + std::to_string(round));
        }
    }
}

// A chunk saved on one target loads unchanged on the others: every target's
// run saves its chunks beside its build, and loads those the other targets'
// runs left (the test command runs native, then aarch64, then armhf).
TEST(Libraries, ChunksTravelBetweenTargets) {
    namespace fs = std::filesystem;
    // Each target's run writes to its own build directory; the other targets' chunks are looked
    // for in sibling directories named native, aarch64 and armhf.
    const fs::path own = fs::path(QV_BUILD_DIR) / "chunks";
    fs::create_directories(own);
    auto list = allLibraries();
    for (const auto& d : list) {
        SCOPED_TRACE(d.name);
        auto lib = Library::load(d.path);
        auto instance = Instance::create(lib);
        ASSERT_TRUE(instance);
        const int32_t n = instance->effect()->numParams;
        std::vector<float> values;
        for (int32_t i = 0; i < n; ++i) {
            // Values follow (i*37 + 11) mod 101 over 100, so parameter 0 gets 0.11. Because every
            // target uses the same formula, the values read back from the plug-in after any
            // quantising should match across targets.
            instance->setParameter(i, static_cast<float>((i * 37 + 11) % 101) / 100.0f);
            values.push_back(instance->getParameter(i));
        }
        const auto chunk = instance->getChunk();
        ASSERT_FALSE(chunk.empty());
        std::ofstream(own / (d.name + ".bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));

        for (const char* target : {"native", "aarch64", "armhf"}) {
            const fs::path other = fs::path(QV_BUILD_DIR).parent_path() / target / "chunks" / (d.name + ".bin");
            // A missing file, from a target whose run has not happened yet, is skipped, as is this
            // run's own directory; own was created above, so equivalent has an existing path to
            // compare against.
            if (!fs::exists(other) || fs::equivalent(other.parent_path(), own)) continue;
            std::ifstream file(other, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            auto fresh = Instance::create(lib);
            ASSERT_TRUE(fresh->setChunk(bytes)) << target;
            // A loaded chunk must reproduce exactly the values this run read back, not only close
            // ones.
            for (int32_t i = 0; i < n; ++i) EXPECT_EQ(fresh->getParameter(i), values[static_cast<size_t>(i)]) << target << " " << i;
        }
    }
}

}  // namespace
