// The base class every plug-in of the suite derives from: identity, parameter
// cells, programs, processing settings, MIDI queues and the state chunk. The
// host entry points (dispatcher.cpp) work only on these fields and on the
// twelve virtual operations below.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kiv/parameter.h"
#include "kiv/vst_abi.h"

namespace kiv {

constexpr int kMidiQueueSize = 1024;

struct MidiMessage {
    int32_t deltaFrames = 0;  // never negative
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t length = 0;  // 1, 2 or 3, from the status byte
};

// Byte count of a MIDI message with this status byte.
uint8_t midiMessageLength(uint8_t status);

struct ProcessContext {
    // Written out, so that the members are set one by one: as an aggregate
    // the context is first cleared whole by a string store, which costs
    // more than the rest of a block's bookkeeping.
    ProcessContext() {}

    float** inputs = nullptr;
    float** outputs = nullptr;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    int32_t frames = 0;
    const MidiMessage* midiEvents = nullptr;
    int32_t numMidiEvents = 0;
    double sampleRate = 44100.0;
    bool transportValid = false;
    bool playing = false;
    bool recording = false;
    bool cycleActive = false;
    bool tempoValid = false;
    bool ppqValid = false;
    double tempo = 120.0;
    double ppqPosition = 0.0;
    double barStartPosition = 0.0;
    double cycleStartPosition = 0.0;
    double cycleEndPosition = 0.0;
    double samplePosition = 0.0;
    int32_t timeSigNumerator = 4;
    int32_t timeSigDenominator = 4;
};

struct Program {
    std::string name;
    std::vector<float> values;  // plain values in parameter order
};

// Normalised cell of one parameter: a single lock-free 32-bit value that the
// host writes from any thread while the audio thread reads it, followed by the
// plain value last computed from it. Plug-ins read every parameter once per
// block, and the host changes few of them, so the plain value is computed only
// when the cell holds another value than the one it was computed from.
struct Cell : std::atomic<float> {
    explicit Cell(float normalised) : std::atomic<float>(normalised) {}
    using std::atomic<float>::operator=;

    // (bits of the clamped normalised value << 32) | bits of its plain value,
    // in one lock-free 64-bit word so that a reader on any thread sees a pair
    // that belongs together; a race between two writers stores the same pair.
    // The initial key is a NaN, which a clamped value never is.
    mutable std::atomic<uint64_t> plainCache{~uint64_t{0}};
};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

class Plugin {
public:
    Plugin() = default;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Slots 0 and 1: the destructor and the deleting destructor.
    virtual ~Plugin();
    virtual void prepare(double sampleRate, int maxBlockSize);
    virtual void reset();
    virtual bool canBypass();
    virtual void setBypass(bool bypass);
    virtual void process(ProcessContext& context) = 0;
    virtual void parameterChanged(int index, float plain);
    virtual void parameterMissingFromState(int index);
    virtual void saveExtraState(std::vector<uint8_t>& out);
    virtual void loadExtraState(const uint8_t* data, uint32_t size);
    virtual bool formatParameter(int index, std::string& text, float plain);

    // Construction helpers.
    int addParameter(const Parameter& parameter);
    void addProgram(const char* name, std::vector<float> values);

    // Parameter access.
    int numParameters() const { return static_cast<int>(parameters.size()); }
    // The number of cell stores so far (acquire): values read after it are
    // at least as new as every store it counts.
    uint32_t storeCount() const { return cellStores.load(std::memory_order_acquire); }
    bool isValidParameter(int index) const { return index >= 0 && index < numParameters(); }
    float normalizedValue(int index) const { return cells[static_cast<size_t>(index)]->load(std::memory_order_relaxed); }
    // toPlain of the cell, computed again only after the cell changed. The
    // cached pair is keyed by the clamped value toPlain starts from, so a
    // cell that holds -0 or a value outside 0..1 shares the entry of the
    // value it maps as.
    float plainValue(int index) const {
        const Cell& cell = *cells[static_cast<size_t>(index)];
        const float n = clampUnit(cell.load(std::memory_order_relaxed));
        const uint64_t cached = cell.plainCache.load(std::memory_order_relaxed);
        if ((cached >> 32) == std::bit_cast<uint32_t>(n)) return std::bit_cast<float>(static_cast<uint32_t>(cached));
        return computePlainValue(index, n);
    }
    // Stores a value clamped to 0..1 (NaN stores 0); callers that must keep a
    // cell unchanged on NaN check before calling.
    void storeNormalized(int index, float normalised);
    // The same for a cell the plug-in writes only to show a value (a meter),
    // which nothing in processing reads: not counted in cellStores, so it
    // sends no block to read its parameters again.
    void storeShownValue(int index, float normalised);
    std::string getParameterText(int index);
    void setParameterPlain(int index, float plain);
    void setParameterNormalized(int index, float normalised);

    // Programs and processing state.
    void setProgram(int index);

    // The stopped-state operations: rate, block size, switching processing
    // off and on, closing. Hosts send them while audio runs too (device
    // changes, removal), so each holds process calls off the plug-in's state:
    // it waits, on its own thread, until no process call is inside, and a
    // process call that starts meanwhile leaves the outputs as the block
    // driver does for a plug-in that writes nothing. The audio thread never
    // waits. Called from inside a process call on the same thread (a host
    // callback), they cannot wait for it: the rate and block size are kept
    // and prepared by the next such call from outside, the reset of resume
    // is left pending for the next block. Preparation runs here, never in
    // process: a new rate or block size is prepared at once, and creation
    // prepares at the defaults.
    void setSampleRate(double rate);
    void setBlockSize(int32_t frames);
    void suspend();
    void resume();
    void prepareAtCreation();
    void holdForClose();

    void processBlock(float** inputs, float** outputs, int frames);
    void queueMidiEvents(const vst::Events* events);

    // State chunk.
    const std::vector<uint8_t>& saveState();
    bool loadState(const void* data, std::size_t size);

    // Identity and settings. The field order follows the record's description.
    vst::Effect* effect = nullptr;
    vst::HostCallback host = nullptr;
    const char* effectName = "";
    const char* vendor = "Quill Varden";
    int32_t uniqueId = 0;
    int32_t version = 0;
    bool isSynth = false;
    int32_t numInputs = 2;
    int32_t numOutputs = 2;
    bool receivesMidi = false;
    bool sendsMidi = false;
    int32_t initialDelay = 0;
    int32_t tailSize = 0;
    std::vector<Parameter> parameters;
    std::vector<std::unique_ptr<Cell>> cells;
    // Counts the stores to the cells (storeNormalized), each counted after
    // its store: a block that reads, with acquire, the count an earlier block
    // read finds every cell as that block found it.
    std::atomic<uint32_t> cellStores{0};
    std::vector<Program> programs;
    int32_t currentProgram = 0;
    // Written by the stopped-state operations, read by process; blockSize
    // is also raised by a block longer than it.
    std::atomic<double> sampleRate{44100.0};
    std::atomic<int32_t> blockSize{128};
    std::atomic<bool> prepared{false};
    std::atomic<bool> resetPending{false};
    std::vector<uint8_t> chunkBuffer;
    MidiMessage midiIn[kMidiQueueSize] = {};
    int32_t midiInCount = 0;
    MidiMessage midiOut[kMidiQueueSize] = {};
    vst::MidiEvent midiOutEvents[kMidiQueueSize] = {};
    struct {
        int32_t numEvents;
        intptr_t reserved;
        vst::Event* events[kMidiQueueSize];
    } midiOutList = {};
    int32_t midiOutCount = 0;
    // Set by a class whose process writes every frame of every output channel
    // it is handed (or calls clearOutputs itself when it cannot): the block
    // driver then does not clear the outputs before process.
    bool writesEveryOutput = false;

    // Calls the host when both the callback and the record exist; else 0.
    intptr_t callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

private:
    friend class ProcessHold;
    friend class ProcessEntry;
    float computePlainValue(int index, float clamped) const;
    void prepareNow();
    template <typename T>
    void changeSetting(std::atomic<T>& setting, T value);
    void setChannels(ProcessContext& context, float** inputs, float** outputs, int frames) const;
    void leaveOutputs(float** inputs, float** outputs, int frames);
    void substituteNullChannels(ProcessContext& context);
    void fetchTransport(ProcessContext& context);
    void sendMidiOut();
    void sizeInputCopies(int frames);
    void copyOverlappedInputs(ProcessContext& context);
    // Whether an input meets an output (below). Hosts hand the same buffers
    // block after block: a stereo block on the channels of the last one that
    // met none, and no longer than it, meets none either.
    bool inputsOverlapped(const ProcessContext& context);

    // Hosts may hand one channel's input buffer as another channel's output,
    // or outputs that overlap inputs in part: writing such an output would
    // change an input still to be read. Those inputs go to process as copies
    // made first; in place (an output that is its own channel's input, at the
    // same address) needs none. Sized with the block size outside the audio
    // path; copiedInputs is the block's pointer array once a copy is in it.
    std::vector<std::vector<float>> inputCopies;
    std::vector<float*> copiedInputs;
    const float* separateChannels[4] = {};  // inputs then outputs; frames 0: none yet
    int32_t separateFrames = 0;

    // A channel the host hands as a null pointer: an input reads as the
    // silence of silentInput, an output writes into a discarded buffer of
    // its own, so process always sees every channel. Sized with the block
    // size outside the audio path, like the input copies.
    std::vector<float> silentInput;
    std::vector<std::vector<float>> discardedOutputs;
    std::vector<float*> nullFreeInputs;
    std::vector<float*> nullFreeOutputs;

    // Bit 0: a stopped-state operation holds the plug-in; the bits above
    // count the process calls inside it (kProcessUnit each). One word, so that
    // the holder and a starting process call order themselves through it.
    std::atomic<uint32_t> runState{0};
    // The thread of the latest process call, stored before it counts itself:
    // a stopped-state operation that finds a call inside and this thread its
    // own is running inside that call.
    std::atomic<uintptr_t> processThread{0};
};

// Fills the block's output channels with zeros, except those that are also
// input channels (processing in place) and null ones.
void clearOutputs(const ProcessContext& context);

// "[plugin] ", the message formatted by printf's rules and a newline, on
// standard error. For construction-time faults only, never the audio thread.
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Fills a zeroed effect record for a constructed plug-in and connects the two.
// Returns null (and deletes the plug-in) when the record cannot be allocated.
vst::Effect* attachEffect(Plugin* plugin, vst::HostCallback host);

// Creates an instance the way VSTPluginMain does: version check, construction,
// record. Never lets an exception out; answers null on any failure.
vst::Effect* createEffect(vst::HostCallback host, Plugin* (*factory)());

// The four entry points of the effect record.
intptr_t vstDispatcher(vst::Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
void vstSetParameter(vst::Effect* effect, int32_t index, float value);
float vstGetParameter(vst::Effect* effect, int32_t index);
void vstProcessReplacing(vst::Effect* effect, float** inputs, float** outputs, int32_t frames);

}  // namespace kiv
