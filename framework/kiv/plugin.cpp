#include "kiv/plugin.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

#include <pthread.h>
#include <time.h>

#include "dsp/stereo.h"
#include "kiv/fp_state.h"

namespace kiv {

Plugin::~Plugin() = default;
void Plugin::prepare(double, int) {}
void Plugin::reset() {}
bool Plugin::canBypass() { return false; }
void Plugin::setBypass(bool) {}
void Plugin::parameterChanged(int, float) {}
void Plugin::parameterMissingFromState(int) {}
void Plugin::saveExtraState(std::vector<uint8_t>&) {}
void Plugin::loadExtraState(const uint8_t*, uint32_t) {}
bool Plugin::formatParameter(int, std::string&, float) { return false; }

int Plugin::addParameter(const Parameter& parameter) {
    parameters.push_back(parameter);
    cells.push_back(std::make_unique<Cell>(parameter.toNormalized(parameter.defaultValue)));
    return numParameters() - 1;
}

void Plugin::addProgram(const char* name, std::vector<float> values) {
    programs.push_back(Program{name ? name : "", std::move(values)});
}

float Plugin::computePlainValue(int index, float n) const {
    const float plain = parameters[static_cast<size_t>(index)].toPlain(n);
    const uint64_t key = static_cast<uint64_t>(std::bit_cast<uint32_t>(n)) << 32;
    cells[static_cast<size_t>(index)]->plainCache.store(key | std::bit_cast<uint32_t>(plain), std::memory_order_relaxed);
    return plain;
}

void Plugin::storeNormalized(int index, float normalised) {
    storeShownValue(index, normalised);
    cellStores.fetch_add(1, std::memory_order_release);
}

void Plugin::storeShownValue(int index, float normalised) {
    cells[static_cast<size_t>(index)]->store(clampUnit(normalised), std::memory_order_relaxed);
}

std::string Plugin::getParameterText(int index) {
    const float plain = plainValue(index);
    std::string text;
    if (formatParameter(index, text, plain)) return text;
    return parameters[static_cast<size_t>(index)].format(plain);
}

void Plugin::setParameterPlain(int index, float plain) {
    if (!isValidParameter(index)) return;
    storeNormalized(index, parameters[static_cast<size_t>(index)].toNormalized(plain));
    parameterChanged(index, plainValue(index));
}

void Plugin::setParameterNormalized(int index, float normalised) {
    if (!isValidParameter(index) || normalised != normalised) return;  // NaN keeps the cell
    storeNormalized(index, normalised);
    parameterChanged(index, plainValue(index));
}

void Plugin::setProgram(int index) {
    if (programs.empty() || index < 0 || index >= static_cast<int>(programs.size())) return;
    currentProgram = index;
    const Program& program = programs[static_cast<size_t>(index)];
    const size_t n = std::min(program.values.size(), parameters.size());
    for (size_t k = 0; k < n; ++k) {
        const int i = static_cast<int>(k);
        storeNormalized(i, parameters[k].toNormalized(program.values[k]));
        parameterChanged(i, plainValue(i));
    }
    resetPending.store(true, std::memory_order_release);
}

namespace {

constexpr uint32_t kHeld = 1;
constexpr uint32_t kProcessUnit = 2;
// The block size prepared when the host named none (0): the block driver
// raises it when a longer block comes.
constexpr int32_t kDefaultBlockSize = 128;

uintptr_t currentThreadId() { return static_cast<uintptr_t>(pthread_self()); }

// A control thread waiting for a process call to leave, or for another
// stopped-state operation: a few turns given up, then short sleeps.
void backOff(unsigned& turns) {
    if (++turns < 64) {
        std::this_thread::yield();
    } else {
        const timespec pause{0, 50000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

// Keeps process calls off the plug-in's state for one stopped-state operation
// (see plugin.h); released when it leaves scope unless kept for close.
class ProcessHold {
public:
    explicit ProcessHold(Plugin& p) : plugin(p) {
        const uintptr_t self = currentThreadId();
        unsigned turns = 0;
        for (;;) {
            uint32_t state = p.runState.load(std::memory_order_acquire);
            // Inside a process call on this thread: waiting would wait on
            // itself. Checked first, since a holder on another thread may be
            // waiting for this very call.
            if (state >= kProcessUnit && p.processThread.load(std::memory_order_relaxed) == self) {
                inside = true;
                return;
            }
            if ((state & kHeld) == 0 &&
                p.runState.compare_exchange_weak(state, state | kHeld, std::memory_order_acq_rel)) {
                break;
            }
            backOff(turns);
        }
        held = true;
        while (p.runState.load(std::memory_order_acquire) >= kProcessUnit) backOff(turns);
    }
    ~ProcessHold() {
        if (held && !kept) plugin.runState.fetch_and(~kHeld, std::memory_order_release);
    }
    ProcessHold(const ProcessHold&) = delete;
    ProcessHold& operator=(const ProcessHold&) = delete;

    bool insideProcess() const { return inside; }
    void keep() { kept = true; }

private:
    Plugin& plugin;
    bool inside = false;
    bool held = false;
    bool kept = false;
};

// One process call counted inside the plug-in for as long as it runs; it is
// admitted when no stopped-state operation holds the plug-in.
class ProcessEntry {
public:
    explicit ProcessEntry(Plugin& p) : plugin(p) {
        p.processThread.store(currentThreadId(), std::memory_order_relaxed);
        admitted = (p.runState.fetch_add(kProcessUnit, std::memory_order_acq_rel) & kHeld) == 0;
    }
    ~ProcessEntry() { plugin.runState.fetch_sub(kProcessUnit, std::memory_order_release); }
    ProcessEntry(const ProcessEntry&) = delete;
    ProcessEntry& operator=(const ProcessEntry&) = delete;

    bool admitted = false;

private:
    Plugin& plugin;
};

void Plugin::prepareNow() {
    prepared.store(false, std::memory_order_relaxed);
    const int32_t size = blockSize.load(std::memory_order_relaxed);
    const int32_t frames = size > 0 ? size : kDefaultBlockSize;
    prepare(sampleRate.load(std::memory_order_relaxed), frames);
    sizeInputCopies(frames);
    prepared.store(true, std::memory_order_relaxed);
}

// A new rate or block size is prepared at once; from inside a process call
// it is kept unprepared for the next stopped-state call from outside.
template <typename T>
void Plugin::changeSetting(std::atomic<T>& setting, T value) {
    ProcessHold hold(*this);
    const bool changed = setting.exchange(value, std::memory_order_relaxed) != value;
    if (hold.insideProcess()) {
        if (changed) prepared.store(false, std::memory_order_relaxed);
        return;
    }
    if (changed || !prepared.load(std::memory_order_relaxed)) prepareNow();
}

void Plugin::setSampleRate(double rate) { changeSetting(sampleRate, rate); }
void Plugin::setBlockSize(int32_t frames) { changeSetting(blockSize, frames); }

void Plugin::suspend() {
    // Nothing changes; the hold returns only once no process call is inside.
    ProcessHold hold(*this);
}

void Plugin::resume() {
    ProcessHold hold(*this);
    if (hold.insideProcess()) {
        resetPending.store(true, std::memory_order_release);  // the next block resets
        return;
    }
    resetPending.exchange(false, std::memory_order_acq_rel);  // the reset below covers it
    if (!prepared.load(std::memory_order_relaxed)) prepareNow();
    reset();
    midiInCount = 0;
}

void Plugin::prepareAtCreation() {
    // A plug-in whose preparation fails stays unprepared: its outputs stay
    // as the block driver leaves them until a new rate, block size or resume
    // prepares it.
    try {
        prepareNow();
    } catch (...) {
    }
}

void Plugin::holdForClose() {
    ProcessHold hold(*this);
    hold.keep();  // the object is deleted next
}

uint8_t midiMessageLength(uint8_t status) {
    if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
    if (status == 0xF2) return 3;
    if ((status & 0xFD) == 0xF1) return 2;
    return 1;
}

void Plugin::queueMidiEvents(const vst::Events* list) {
    if (!list || list->numEvents < 1) return;
    // Hosts allocate the pointer array past the declared two entries.
    vst::Event* const* events = list->events;
    for (int32_t k = 0; k < list->numEvents; ++k) {
        const vst::Event* event = events[k];
        if (!event || event->type != vst::kEventTypeMidi) continue;
        if (midiInCount >= kMidiQueueSize) return;
        const auto* midi = reinterpret_cast<const vst::MidiEvent*>(event);
        MidiMessage& m = midiIn[midiInCount++];
        m.deltaFrames = midi->deltaFrames < 0 ? 0 : midi->deltaFrames;
        m.status = static_cast<uint8_t>(midi->midiData[0]);
        m.data1 = static_cast<uint8_t>(midi->midiData[1]);
        m.data2 = static_cast<uint8_t>(midi->midiData[2]);
        m.length = midiMessageLength(m.status);
    }
}

intptr_t Plugin::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    if (!host || !effect) return 0;
    return host(effect, opcode, index, value, ptr, opt);
}

void Plugin::fetchTransport(ProcessContext& c) {
    const intptr_t answer = callHost(vst::kHostGetTime, 0, vst::kTimeRequestFlags, nullptr, 0.0f);
    const auto* time = reinterpret_cast<const vst::TimeInfo*>(answer);
    if (!time) return;
    const int32_t f = time->flags;
    c.transportValid = true;
    c.playing = (f & vst::kTimePlaying) != 0;
    c.recording = (f & vst::kTimeRecording) != 0;
    c.cycleActive = (f & vst::kTimeCycleActive) != 0;
    c.tempoValid = (f & vst::kTimeTempoValid) != 0;
    c.ppqValid = (f & vst::kTimePpqValid) != 0;
    if (c.tempoValid) c.tempo = time->tempo;
    if (c.ppqValid) c.ppqPosition = time->ppqPos;
    if (f & vst::kTimeBarsValid) c.barStartPosition = time->barStartPos;
    if (f & vst::kTimeCycleValid) {
        c.cycleStartPosition = time->cycleStartPos;
        c.cycleEndPosition = time->cycleEndPos;
    }
    if (f & vst::kTimeSigValid) {
        c.timeSigNumerator = time->timeSigNumerator;
        c.timeSigDenominator = time->timeSigDenominator;
    }
    c.samplePosition = time->samplePos;
}

void Plugin::sendMidiOut() {
    if (midiOutCount <= 0 || !host || !effect || !sendsMidi) return;
    const int32_t n = midiOutCount > kMidiQueueSize ? kMidiQueueSize : midiOutCount;
    for (int32_t k = 0; k < n; ++k) {
        vst::MidiEvent& e = midiOutEvents[k];
        std::memset(&e, 0, sizeof e);
        e.type = vst::kEventTypeMidi;
        e.byteSize = sizeof(vst::MidiEvent);
        e.deltaFrames = midiOut[k].deltaFrames;
        e.midiData[0] = static_cast<char>(midiOut[k].status);
        e.midiData[1] = static_cast<char>(midiOut[k].data1);
        e.midiData[2] = static_cast<char>(midiOut[k].data2);
        midiOutList.events[k] = reinterpret_cast<vst::Event*>(&e);
    }
    midiOutList.numEvents = n;
    midiOutList.reserved = 0;
    callHost(vst::kHostProcessEvents, 0, 0, &midiOutList, 0.0f);
    midiOutCount = 0;
}

void warn(const char* format, ...) {
    std::fputs("[plugin] ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

void clearOutputs(const ProcessContext& c) {
    for (int32_t ch = 0; ch < c.numOutputs; ++ch) {
        float* out = c.outputs[ch];
        if (!out) continue;
        bool aliased = false;
        for (int32_t i = 0; i < c.numInputs && !aliased; ++i) aliased = c.inputs[i] == out;
        if (!aliased) std::memset(out, 0, sizeof(float) * static_cast<size_t>(c.frames));
    }
}

namespace {

// The longest block whose input copies are sized ahead, 256 KB a channel: a
// host naming a larger block size gets copies that grow only if such a block
// comes with overlapping buffers.
constexpr int kInputCopyFrames = 65536;

// Whether an input's memory meets an output's, other than the same channel
// exactly in place.
inline bool meets(const float* in, const float* out, bool sameChannel, int frames) {
    return (in != nullptr) & (out != nullptr) & !(sameChannel & (in == out)) & dsp::overlaps(in, out, frames);
}

// Whether any input meets an output. Every plug-in of the suite is stereo in
// and out: its four pairs are tested without loops or early exits, since
// nearly every block has none (separate buffers, or in place).
bool anyInputOverlapped(const ProcessContext& c) {
    const int f = c.frames;
    if (c.numInputs == 2 && c.numOutputs == 2) {
        const float *i0 = c.inputs[0], *i1 = c.inputs[1], *o0 = c.outputs[0], *o1 = c.outputs[1];
        bool any = meets(i0, o0, true, f);
        any |= meets(i0, o1, false, f);
        any |= meets(i1, o0, false, f);
        any |= meets(i1, o1, true, f);
        return any;
    }
    bool any = false;
    for (int32_t j = 0; j < c.numInputs; ++j)
        for (int32_t k = 0; k < c.numOutputs; ++k) any |= meets(c.inputs[j], c.outputs[k], k == j, f);
    return any;
}

}  // namespace

bool Plugin::inputsOverlapped(const ProcessContext& c) {
    if (c.numInputs != 2 || c.numOutputs != 2) return anyInputOverlapped(c);
    const float* const channels[4] = {c.inputs[0], c.inputs[1], c.outputs[0], c.outputs[1]};
    if (c.frames <= separateFrames && channels[2] == separateChannels[2] && channels[3] == separateChannels[3]) {
        if (channels[0] == separateChannels[0] && channels[1] == separateChannels[1]) return false;
        // The same outputs with other inputs (a host that hands over its
        // buffers at an offset): an input that ends before both outputs or
        // starts after both meets neither.
        const uint64_t bytes = sizeof(float) * static_cast<uint64_t>(c.frames);
        const auto at = [](const float* p) { return static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(p)); };
        const uint64_t first = std::min(at(channels[2]), at(channels[3]));
        const uint64_t last = std::max(at(channels[2]), at(channels[3]));
        const auto clear = [&](const float* in) { return (at(in) + bytes <= first) | (at(in) >= last + bytes); };
        if (clear(channels[0]) & clear(channels[1])) {
            separateFrames = c.frames;
            separateChannels[0] = channels[0];
            separateChannels[1] = channels[1];
            return false;
        }
    }
    const bool overlapped = anyInputOverlapped(c);
    separateFrames = overlapped ? 0 : c.frames;
    for (int k = 0; k < 4; ++k) separateChannels[k] = channels[k];
    return overlapped;
}

void Plugin::sizeInputCopies(int frames) {
    const size_t count = static_cast<size_t>(std::max(numInputs, 0));
    const size_t length = static_cast<size_t>(std::clamp(frames, 0, kInputCopyFrames));
    // Running out of memory here leaves the copies as they are: a block that
    // needs longer ones sizes them itself.
    try {
        inputCopies.resize(count);
        copiedInputs.resize(count);
        for (std::vector<float>& copy : inputCopies) {
            if (copy.size() < length) copy.resize(length);
        }
        const size_t outputs = static_cast<size_t>(std::max(numOutputs, 0));
        nullFreeInputs.resize(count);
        nullFreeOutputs.resize(outputs);
        discardedOutputs.resize(outputs);
        if (silentInput.size() < length) silentInput.resize(length);
        for (std::vector<float>& discarded : discardedOutputs) {
            if (discarded.size() < length) discarded.resize(length);
        }
    } catch (const std::bad_alloc&) {
    }
}

void Plugin::substituteNullChannels(ProcessContext& c) {
    const auto frames = static_cast<size_t>(c.frames);
    const auto inputs = static_cast<size_t>(c.numInputs);
    const auto outputs = static_cast<size_t>(c.numOutputs);
    // Sized in prepare; grows (allocates) only for a block longer than that.
    if (nullFreeInputs.size() < inputs) nullFreeInputs.resize(inputs);
    if (nullFreeOutputs.size() < outputs) nullFreeOutputs.resize(outputs);
    if (discardedOutputs.size() < outputs) discardedOutputs.resize(outputs);
    bool silenceUsed = false;
    for (size_t j = 0; j < inputs; ++j) {
        float* in = c.inputs[j];
        if (!in) {
            if (silentInput.size() < frames) silentInput.resize(frames);
            in = silentInput.data();
            silenceUsed = true;
        }
        nullFreeInputs[j] = in;
    }
    // Cleared each time: a plug-in may have written into its inputs.
    if (silenceUsed) std::memset(silentInput.data(), 0, sizeof(float) * frames);
    for (size_t k = 0; k < outputs; ++k) {
        float* out = c.outputs[k];
        if (!out) {
            if (discardedOutputs[k].size() < frames) discardedOutputs[k].resize(frames);
            out = discardedOutputs[k].data();
        }
        nullFreeOutputs[k] = out;
    }
    if (inputs > 0) c.inputs = nullFreeInputs.data();
    if (outputs > 0) c.outputs = nullFreeOutputs.data();
}

void Plugin::setChannels(ProcessContext& c, float** inputs, float** outputs, int frames) const {
    // A null channel array means no channels of that side.
    c.inputs = inputs;
    c.outputs = outputs;
    c.numInputs = inputs ? numInputs : 0;
    c.numOutputs = outputs ? numOutputs : 0;
    c.frames = frames;
}

void Plugin::leaveOutputs(float** inputs, float** outputs, int frames) {
    ProcessContext context;
    setChannels(context, inputs, outputs, frames);
    clearOutputs(context);
}

void Plugin::copyOverlappedInputs(ProcessContext& c) {
    if (c.frames <= 0) return;
    float** const hostInputs = c.inputs;
    for (int32_t j = 0; j < c.numInputs; ++j) {
        const float* in = hostInputs[j];
        if (!in) continue;
        bool overlapped = false;
        for (int32_t k = 0; k < c.numOutputs && !overlapped; ++k) {
            const float* out = c.outputs[k];
            overlapped = out && !(k == j && out == in) && dsp::overlaps(in, out, c.frames);
        }
        if (!overlapped) continue;
        const auto count = static_cast<size_t>(c.numInputs);
        const auto frames = static_cast<size_t>(c.frames);
        // Allocates only for a block longer than the copies: beyond the size
        // the host announced or kInputCopyFrames, or after the sizing ran out
        // of memory.
        if (inputCopies.size() < count) inputCopies.resize(count);
        if (copiedInputs.size() < count) copiedInputs.resize(count);
        if (inputCopies[static_cast<size_t>(j)].size() < frames) inputCopies[static_cast<size_t>(j)].resize(frames);
        if (c.inputs == hostInputs) {
            std::copy_n(hostInputs, count, copiedInputs.data());
            c.inputs = copiedInputs.data();
        }
        float* copy = inputCopies[static_cast<size_t>(j)].data();
        std::memcpy(copy, in, sizeof(float) * frames);
        c.inputs[j] = copy;
    }
}

void Plugin::processBlock(float** inputs, float** outputs, int frames) {
    const ProcessEntry entry(*this);
    // Held by a stopped-state operation, or not prepared: nothing of the
    // plug-in's state is touched.
    if (!entry.admitted || !prepared.load(std::memory_order_relaxed)) {
        leaveOutputs(inputs, outputs, frames);
        return;
    }
    ScopedFlushToZero flushToZero;

    // A plain load first: the locked exchange costs more than most blocks'
    // bookkeeping, and a reset is rarely pending.
    if (resetPending.load(std::memory_order_relaxed) && resetPending.exchange(false, std::memory_order_acq_rel)) reset();
    if (frames > blockSize.load(std::memory_order_relaxed)) blockSize.store(frames, std::memory_order_relaxed);

    // Stable insertion sort by offset: equal offsets keep their arrival order.
    for (int32_t i = 1; i < midiInCount; ++i) {
        const MidiMessage m = midiIn[i];
        int32_t j = i;
        while (j > 0 && midiIn[j - 1].deltaFrames > m.deltaFrames) {
            midiIn[j] = midiIn[j - 1];
            --j;
        }
        midiIn[j] = m;
    }
    for (int32_t i = 0; i < midiInCount; ++i) {
        if (midiIn[i].deltaFrames >= frames) midiIn[i].deltaFrames = frames - 1;
    }

    ProcessContext context;
    setChannels(context, inputs, outputs, frames);
    context.midiEvents = midiIn;
    context.numMidiEvents = midiInCount;
    context.sampleRate = sampleRate.load(std::memory_order_relaxed);
    fetchTransport(context);

    // A null channel of an array reads as silence and is not written: process
    // sees every channel of the arrays it is handed.
    bool complete = true;
    for (int32_t j = 0; j < context.numInputs; ++j) complete &= inputs[j] != nullptr;
    for (int32_t k = 0; k < context.numOutputs; ++k) complete &= outputs[k] != nullptr;
    if (!complete) substituteNullChannels(context);

    if (inputsOverlapped(context)) copyOverlappedInputs(context);
    if (!writesEveryOutput) clearOutputs(context);

    midiOutCount = 0;
    process(context);
    midiInCount = 0;
    if (midiOutCount > 0) sendMidiOut();
}

}  // namespace kiv
