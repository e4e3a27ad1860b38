// The key bus through the test host: test builds of QV-Zelkova and of the probe
// plug-in that map this build's private bus file, whatever is found there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "bus_file.h"
#include "kiv/key_bus.h"
#include "test_host.h"

using kiv::KeyBus;
using qvtest::Instance;
using qvtest::Library;

namespace {

// Read once at static initialisation; kOther sits next to it as the target for links and as a
// bystander file that must stay unchanged.
const std::string kPath = KeyBus::path();
const std::string kOther = kPath + ".other";

using Channels = std::vector<std::vector<float>>;

// Normalised value of a bus choice (Off, A, B, C, D).
float busChoice(unsigned bus) { return static_cast<float>(bus) / 4.0f; }

// The library handle comes first so that, when the members are destroyed in reverse order, the
// instance goes before it.
struct Loaded {
    std::shared_ptr<Library> library;
    std::unique_ptr<Instance> instance;
};
// Either member can be empty if loading or creating fails, so callers assert on the instance; a
// loaded one is set to 48 kHz and 64-frame blocks and is resumed so it processes at once.
Loaded load(const char* name) {
    Loaded l;
    l.library = Library::load(qvtest::testPluginPath(name));
    if (l.library) l.instance = Instance::create(l.library);
    if (l.instance) {
        l.instance->setSampleRate(48000.0f);
        l.instance->setBlockSize(64);
        l.instance->resume();
    }
    return l;
}

// Two channels, left then right, each `frames` long and holding one value.
Channels constant(float left, float right, int frames = 64) {
    return {std::vector<float>(static_cast<size_t>(frames), left), std::vector<float>(static_cast<size_t>(frames), right)};
}

// The level the probe reads on a bus, through its own mapping.
float probeLevel(Instance& probe, unsigned bus) {
    // Parameter 0 of the probe picks the bus, using the same scale as Zelkova's bus choice.
    probe.setParameter(0, busChoice(bus));
    // The output is filled with 9 so that a 0 read back shows the probe wrote it and is not what
    // was left there.
    Channels in = constant(0, 0), out = constant(9, 9);
    probe.processSeparate(in, out, 64);
    return out[0][0];
}

// This program's own mapping is dropped before the path is removed, so every test begins with no
// file and no mapping.
void freshStart() {
    KeyBus::unmap();
    bustest::removePath(kPath);
    bustest::removePath(kOther);
}

TEST(KeyBusFile, EveryStateAtThePathIsSafe) {
    const std::vector<uint8_t> otherBytes(36, 0x11);
    // umask can only be read by setting it, so it is set to 0 and then put straight back; the old
    // mask gives the expected mode of a newly created file.
    mode_t mask = ::umask(0);
    ::umask(mask);
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool shared;
        std::function<void()> check;
    };
    auto symlinkTo = [](const std::string& target) { ASSERT_EQ(::symlink(target.c_str(), kPath.c_str()), 0); };
    auto lstatMode = [] {
        struct stat st{};
        EXPECT_EQ(::lstat(kPath.c_str(), &st), 0);
        return st.st_mode;
    };
    // `shared` marks the states in which both libraries map the file and a level crosses between
    // them; in every other state each library keeps a record of its own.
    const Case cases[] = {
        {"missing: created with mode 0666 less the umask", [] {}, true,
         [&] {
             EXPECT_EQ(lstatMode() & 07777, 0666 & ~mask);
             EXPECT_EQ(bustest::fileBytes(kPath).size(), 36u);
         }},
        {"short: extended to 36 bytes, its bytes kept", [] { bustest::writeFile(kPath, std::vector<uint8_t>(10, 0xAB)); },
         true,
         [] {
             const auto b = bustest::fileBytes(kPath);
             ASSERT_EQ(b.size(), 36u);
             // Bytes 4 to 7 hold bus A's level, which this case never writes, so the 0xAB pattern
             // from the ten-byte file is still there.
             EXPECT_EQ(bustest::u32At(b, 4), 0xABABABABu);
             // Offset 20, bus A's stamp, lies past the original ten bytes, so it holds the zero
             // fill added when the file was extended.
             EXPECT_EQ(bustest::u32At(b, 20), 0u);
         }},
        {"long: used as it is, not shrunk", [] { bustest::writeFile(kPath, std::vector<uint8_t>(100, 0xEE)); }, true,
         [] {
             const auto b = bustest::fileBytes(kPath);
             ASSERT_EQ(b.size(), 100u);
             // Only the first 36 bytes form the record; the bytes after them must be left as they
             // were.
             EXPECT_EQ(std::vector<uint8_t>(b.begin() + 36, b.end()), std::vector<uint8_t>(64, 0xEE));
         }},
        {"symbolic link to another file: not followed",
         [&] {
             bustest::writeFile(kOther, otherBytes);
             symlinkTo(kOther);
         },
         false,
         [&] {
             EXPECT_TRUE(S_ISLNK(lstatMode()));
             // The link's target keeps its bytes, so nothing was written through the link.
             EXPECT_EQ(bustest::fileBytes(kOther), otherBytes);
         }},
        {"dangling symbolic link: nothing created", [&] { symlinkTo(kOther); }, false,
         [&] {
             EXPECT_TRUE(S_ISLNK(lstatMode()));
             // A write that followed the link would have created kOther.
             EXPECT_NE(::access(kOther.c_str(), F_OK), 0);
         }},
        {"directory", [] { ASSERT_EQ(::mkdir(kPath.c_str(), 0700), 0); }, false,
         [&] { EXPECT_TRUE(S_ISDIR(lstatMode())); }},
        {"FIFO: opened without blocking, not used", [] { ASSERT_EQ(::mkfifo(kPath.c_str(), 0600), 0); }, false,
         [&] { EXPECT_TRUE(S_ISFIFO(lstatMode())); }},
        {"hard link to another file: not written",
         [&] {
             bustest::writeFile(kOther, otherBytes);
             // A hard link is a regular file that the lstat checks cannot tell apart, yet it must
             // not be written.
             ASSERT_EQ(::link(kOther.c_str(), kPath.c_str()), 0);
         },
         false, [&] { EXPECT_EQ(bustest::fileBytes(kOther), otherBytes); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshStart();
        c.prepare();
        {
            Loaded zelkova = load("QV-Zelkova-TestBus");
            Loaded probe = load("QV-KeyProbe-TestBus");
            ASSERT_TRUE(zelkova.instance && probe.instance);
            // Zero for the unusable states, so neither library holds a mapping of the path.
            EXPECT_EQ(bustest::mappingsOf(kPath), c.shared ? 2 : 0);  // each library its own mapping

            zelkova.instance->setParameter(0, busChoice(2));
            Channels in = constant(0.5f, -0.8f), out = constant(0, 0);
            zelkova.instance->processSeparate(in, out, 64);
            EXPECT_EQ(out, in);
            // The published level is the peak of the block's absolute values, |-0.8|; the probe
            // sees it only through a shared file.
            EXPECT_EQ(probeLevel(*probe.instance, 2), c.shared ? 0.8f : 0.0f);
            // Bus A is never written in this run, and the probe reads 0 for it whatever bytes the
            // file held there.
            EXPECT_EQ(probeLevel(*probe.instance, 1), 0.0f);
            if (c.shared) {
                const auto b = bustest::fileBytes(kPath);
                EXPECT_EQ(bustest::u32At(b, 0), kiv::kKeyBusMagic);
                EXPECT_EQ(bustest::levelOf(b, 2), 0.8f);
            }
            c.check();
        }
        // Unloaded: unmapped, and the path keeps what was there.
        EXPECT_EQ(bustest::mappingsOf(kPath), 0);
        // The same check is repeated after both libraries are unloaded, showing that unloading
        // leaves the path as it was.
        c.check();
        if (c.shared) {
            EXPECT_TRUE(bustest::isRegularFile(kPath));
        }
    }
    freshStart();
}

TEST(KeyBusFile, AFileOfAnotherUserIsNeitherMappedNorWritten) {
    // Any local user can create the file first: the libraries would then map
    // a file its owner can truncate under them (the next access raises
    // SIGBUS in the host), read and inject levels through it. Such a file is
    // left exactly as it is and each library keeps a record of its own.
    if (::geteuid() != 0) GTEST_SKIP() << "creating a file of another user needs root";
    constexpr uid_t kNobody = 65534;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"short: not extended", std::vector<uint8_t>(10, 0xAB)},
        {"a whole record: magic and levels not written", std::vector<uint8_t>(36, 0x11)},
        {"empty: not extended", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshStart();
        bustest::writeFile(kPath, c.bytes);
        // A file owned by another user but writable by everyone, so the libraries can refuse it
        // only because of who owns it.
        ASSERT_EQ(::chown(kPath.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(kPath.c_str(), 0666), 0);
        {
            // Mapped before the libraries load, so this program's own refusal is tested as well.
            KeyBus::map();  // this program is a library on the bus too
            Loaded zelkova = load("QV-Zelkova-TestBus");
            Loaded probe = load("QV-KeyProbe-TestBus");
            ASSERT_TRUE(zelkova.instance && probe.instance);
            // None of the three users on the bus maps the file, not even this program.
            EXPECT_EQ(bustest::mappingsOf(kPath), 0);
            zelkova.instance->setParameter(0, busChoice(1));
            Channels in = constant(0.5f, -0.8f), out = constant(0, 0);
            zelkova.instance->processSeparate(in, out, 64);
            EXPECT_EQ(out, in);
            // Zelkova published on bus A, but only into its own library's record, which the probe
            // cannot see.
            EXPECT_EQ(probeLevel(*probe.instance, 1), 0.0f);  // another library's own record
            KeyBus::write(2, 0.25f);
            // This program's private record still works for writing and reading.
            EXPECT_EQ(KeyBus::read(2), 0.25f);
            EXPECT_EQ(bustest::fileBytes(kPath), c.bytes);
            KeyBus::unmap();
        }
        struct stat st{};
        ASSERT_EQ(::lstat(kPath.c_str(), &st), 0);
        // The file keeps its owner as well as its bytes.
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(bustest::fileBytes(kPath), c.bytes);
    }
    freshStart();
}

TEST(KeyBusZelkova, PublishesTheBlockPeakOnTheChosenBus) {
    freshStart();
    Loaded zelkova = load("QV-Zelkova-TestBus");
    ASSERT_TRUE(zelkova.instance);
    Instance& z = *zelkova.instance;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        unsigned bus;
        Channels in;      // empty: no input channels
        bool noOutputs;
        bool publishes;
        float level;
    };
    Channels withNan = constant(0.25f, -0.125f);
    withNan[0][7] = nan;
    Channels withInf = constant(0.25f, 0.5f);
    withInf[1][3] = -inf;
    const Case cases[] = {
        {"left 0.5, right -0.8", 2, constant(0.5f, -0.8f), false, true, 0.8f},
        {"Off writes nothing", 0, constant(0.9f, 0.9f), false, false, 0},
        {"silence publishes 0", 4, constant(0, 0), false, true, 0.0f},
        {"NaN never raises the peak", 1, withNan, false, true, 0.25f},
        {"an infinite peak is not published", 3, withInf, false, false, 0},
        {"no inputs: zeros out, 0 published", 1, {}, false, true, 0.0f},
        {"no outputs: 0 published", 3, constant(0.7f, 0.7f), true, true, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        z.setParameter(0, busChoice(c.bus));
        // Taken before processing so that buses this case does not publish on can be compared with
        // their earlier bytes.
        const auto before = bustest::fileBytes(kPath);
        const uint32_t startMs = bustest::clockMs();
        Channels in = c.in, out = constant(5, 5);
        std::vector<float*> inPtrs, outPtrs;
        for (auto& ch : in) inPtrs.push_back(ch.data());
        for (auto& ch : out) outPtrs.push_back(ch.data());
        // A null array of input pointers means no input channels, and a null array of output
        // pointers means no outputs.
        z.processReplacing(in.empty() ? nullptr : inPtrs.data(), c.noOutputs ? nullptr : outPtrs.data(), 64);
        const uint32_t endMs = bustest::clockMs();
        const auto after = bustest::fileBytes(kPath);
        ASSERT_EQ(after.size(), 36u);
        EXPECT_EQ(bustest::u32At(after, 0), kiv::kKeyBusMagic);
        if (!c.noOutputs) {
            // Without inputs the outputs must be zeros; otherwise the audio passes through
            // unchanged. The fill of 5 shows up if an output is never written.
            const Channels expected = in.empty() ? constant(0, 0) : in;
            EXPECT_EQ(std::memcmp(out[0].data(), expected[0].data(), 64 * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(out[1].data(), expected[1].data(), 64 * sizeof(float)), 0);
        }
        for (unsigned bus = 1; bus <= 4; ++bus) {
            if (c.publishes && bus == c.bus) {
                EXPECT_EQ(bustest::levelOf(after, bus), c.level);
                const uint32_t stamp = bustest::stampOf(after, bus);
                // Unsigned subtraction keeps the test right across the wrap of the 32-bit
                // millisecond clock: with start 0xFFFFFFFE, end 1 and stamp 0, the test compares 2
                // with 3 and passes.
                EXPECT_LE(static_cast<uint32_t>(stamp - startMs), static_cast<uint32_t>(endMs - startMs));
            } else {
                // Buses that are not published, and cases that publish nothing, must leave both
                // level and stamp bit for bit as they were.
                EXPECT_EQ(bustest::levelOf(after, bus), bustest::levelOf(before, bus)) << bus;
                EXPECT_EQ(bustest::stampOf(after, bus), bustest::stampOf(before, bus)) << bus;
            }
        }
    }
}

TEST(KeyBusZelkova, AnOutputWithoutBufferStillCountsItsInput) {
    // Left 0.9 feeds output 0, which the host hands over as a null pointer:
    // the peak over all channels is still 0.9, and output 1 gets the right.
    freshStart();
    Loaded zelkova = load("QV-Zelkova-TestBus");
    ASSERT_TRUE(zelkova.instance);
    zelkova.instance->setParameter(0, busChoice(1));
    Channels in = constant(0.9f, 0.2f), out = constant(5, 5);
    float* inPtrs[2] = {in[0].data(), in[1].data()};
    float* outPtrs[2] = {nullptr, out[1].data()};
    zelkova.instance->processReplacing(inPtrs, outPtrs, 64);
    EXPECT_EQ(out[1], in[1]);
    // The peak covers the input feeding the missing output, so the level is 0.9 rather than the
    // right channel's 0.2.
    EXPECT_EQ(bustest::levelOf(bustest::fileBytes(kPath), 1), 0.9f);
}

TEST(KeyBusLibraries, LevelsTravelBetweenLibrariesInOneProcess) {
    freshStart();
    KeyBus::map();  // this program is a third library on the bus
    Loaded zelkova = load("QV-Zelkova-TestBus");
    Loaded probe = load("QV-KeyProbe-TestBus");
    ASSERT_TRUE(zelkova.instance && probe.instance);
    // Three mappings: this program, Zelkova and the probe.
    EXPECT_EQ(bustest::mappingsOf(kPath), 3);

    zelkova.instance->setParameter(0, busChoice(3));
    Channels in = constant(0.3f, 0.1f), out = constant(0, 0);
    zelkova.instance->processSeparate(in, out, 64);
    // The level Zelkova publishes reaches both the probe's library and this program.
    EXPECT_EQ(probeLevel(*probe.instance, 3), 0.3f);
    EXPECT_EQ(KeyBus::read(3), 0.3f);

    KeyBus::write(4, 0.6f);
    // Levels also travel the other way, from this program to the probe.
    EXPECT_EQ(probeLevel(*probe.instance, 4), 0.6f);
}

TEST(KeyBusLibraries, OwnRecordsStayInTheirLibrary) {
    // With the file unusable every library keeps its own record: a level
    // reaches the instances of its own library only.
    freshStart();
    // A directory at the path makes the file unusable, so each library falls back to a record of
    // its own.
    ASSERT_EQ(::mkdir(kPath.c_str(), 0700), 0);
    KeyBus::map();
    Loaded zelkova = load("QV-Zelkova-TestBus");
    Loaded probe = load("QV-KeyProbe-TestBus");
    ASSERT_TRUE(zelkova.instance && probe.instance);
    zelkova.instance->setParameter(0, busChoice(1));
    Channels in = constant(0.4f, 0.1f), out = constant(0, 0);
    zelkova.instance->processSeparate(in, out, 64);
    KeyBus::write(2, 0.2f);
    EXPECT_EQ(KeyBus::read(2), 0.2f);
    // Zelkova's 0.4 on bus A does not reach this program's record.
    EXPECT_EQ(KeyBus::read(1), 0.0f);
    EXPECT_EQ(probeLevel(*probe.instance, 1), 0.0f);
    // This program's 0.2 on bus B does not reach the probe either.
    EXPECT_EQ(probeLevel(*probe.instance, 2), 0.0f);
    // The handles are released before freshStart, so the directory is removed only once nothing
    // holds the bus.
    zelkova = {};
    probe = {};
    freshStart();
}

TEST(KeyBusModulation, TheModulatedValueIsAPrivateCopy) {
    freshStart();
    KeyBus::map();
    Loaded probe = load("QV-KeyProbe-TestBus");
    ASSERT_TRUE(probe.instance);
    Instance& p = *probe.instance;
    p.setSampleRate(48000.0f);
    p.setParameter(3, busChoice(1));  // Mod Source: Bus A
    p.setParameter(4, 0.0f);          // Mod Target: Gain
    p.setParameter(5, 0.25f);         // Mod Depth: -50 %
    p.setParameter(6, 0.0f);          // Mod Attack: 1 ms
    p.setParameter(7, 0.0f);          // Mod Release: 10 ms
    // The cell, its display text and the chunk are saved so the test can show afterwards that
    // modulation changed none of them.
    const float gainCell = p.getParameter(1);
    const std::string gainText = p.parameterDisplay(1);
    const auto chunk = p.getChunk();

    // Bus steady at 0.1 (-20 dB): x = 2/3, the gain used is 0 - 1/3 * 40 dB.
    Channels in = constant(0, 0, 480), out = constant(0, 0, 480);
    // The bus is written again before every block so its stamp stays fresh; five 480-frame blocks
    // at 48 kHz last 50 ms, well past the 1 ms attack.
    for (int block = 0; block < 5; ++block) {
        KeyBus::write(1, 0.1f);
        p.processSeparate(in, out, 480);
    }
    EXPECT_NEAR(out[1][0], -40.0f / 3.0f, 1e-3f);
    EXPECT_EQ(p.getParameter(1), gainCell);
    EXPECT_EQ(p.parameterDisplay(1), gainText);
    EXPECT_EQ(p.getChunk(), chunk);

    // A sender that stops: the bus goes stale, the envelope releases (by
    // e^-1 per 10 ms block) until it falls below 1e-6 and is cleared, and the
    // gain is exactly 0 dB again.
    KeyBus::write(1, 0.1f, KeyBus::nowMs() - 200u);
    // Twenty 10 ms blocks give 200 ms; an envelope starting at 1 is already about 8.3e-7 after 14
    // of them, below the clearing threshold.
    for (int block = 0; block < 20; ++block) p.processSeparate(in, out, 480);
    // The check is for exact equality because the cleared envelope adds nothing at all to the
    // gain.
    EXPECT_EQ(out[1][0], 0.0f);
}

// After all tests have run, the bus path is removed once more, so a failed or skipped test does
// not leave a file or directory behind.
class RemoveTestFile : public ::testing::Environment {
    void TearDown() override { freshStart(); }
};
// Registered during static initialisation so it is in place before the tests run; gtest takes
// ownership of the environment.
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new RemoveTestFile);

}  // namespace
