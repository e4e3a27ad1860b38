/*
 * Implements the test host. Library::load opens a plug-in library and finds its entry point, and
 * Instance::create calls that entry with the static callback. Every call the plug-in then makes
 * back is routed to its owning Instance, which answers from HostOptions and records the call in
 * HostLog. While the entry point runs, no effect record exists yet, so the thread-local `creating`
 * pointer names the instance being built; afterwards the effect's user field and a mutex-guarded
 * registry map each effect to its instance. The free functions build on Instance: decoding saved
 * state, classifying parameters, finding built deliverables and rendering whole signals in blocks.
 */
#include "test_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace qvtest {

namespace {

std::mutex registryMutex;
// Maps each live effect record to its Instance. Entries are added in create once the entry point
// returns and removed in close; the function-local static is built on first use.
std::map<const vst::Effect*, Instance*>& registry() {
    static std::map<const vst::Effect*, Instance*> map;
    return map;
}
// Set only while create runs the entry point on this thread, so callbacks the plug-in makes before
// it returns its effect still reach the new instance.
thread_local Instance* creating = nullptr;

// Resolution order: a null effect gives `creating`, then the user field, then the registry, which
// falls back to `creating` for an effect that create has not registered yet.
Instance* instanceFor(const vst::Effect* effect) {
    if (!effect) return creating;
    // The record's user field belongs to the host: reading it takes no lock on the audio thread.
    if (effect->user) return static_cast<Instance*>(effect->user);
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = registry().find(effect);
    return it == registry().end() ? creating : it->second;
}

}  // namespace

std::shared_ptr<Library> Library::load(const std::string& path, std::string* error) {
    // RTLD_NOW resolves every symbol at load, so an unresolved symbol fails here rather than
    // mid-test; RTLD_LOCAL keeps one plug-in's symbols from binding another's.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) *error = dlerror();
        return nullptr;
    }
    auto entry = reinterpret_cast<EntryFn>(dlsym(handle, "VSTPluginMain"));
    if (!entry) entry = reinterpret_cast<EntryFn>(dlsym(handle, "main"));  // older hosts' entry name
    if (!entry) {
        if (error) *error = "no entry point";
        dlclose(handle);
        return nullptr;
    }
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<Library> lib(new Library());
    lib->handle_ = handle;
    lib->entry_ = entry;
    lib->path_ = path;
    return lib;
}

// Each Instance holds the Library through a shared_ptr, so the handle stays open until the last
// instance is gone and the effect's code is never unmapped under it.
Library::~Library() {
    if (handle_) dlclose(handle_);
}

std::unique_ptr<Instance> Instance::create(std::shared_ptr<Library> library, HostOptions options) {
    if (!library) return nullptr;
    std::unique_ptr<Instance> instance(new Instance());
    instance->library_ = std::move(library);
    instance->options_ = std::move(options);
    // `creating` is cleared before the result is checked, so a create that returns null leaves no
    // pointer to the destroyed instance.
    creating = instance.get();
    vst::Effect* effect = instance->library_->entry()(&Instance::callback);
    creating = nullptr;
    if (!effect) return nullptr;
    instance->effect_ = effect;
    // Lets instanceFor find the instance without taking the lock.
    effect->user = instance.get();
    std::lock_guard<std::mutex> lock(registryMutex);
    registry()[effect] = instance.get();
    return instance;
}

Instance::~Instance() { close(); }

void Instance::close() {
    if (!effect_) return;
    vst::Effect* effect = effect_;
    // Cleared before the close call, so a second close (an explicit one, then the destructor) does
    // nothing. Callbacks made during kOpClose still resolve, because the registry entry is erased
    // only afterwards.
    effect_ = nullptr;
    effect->dispatcher(effect, vst::kOpClose, 0, 0, nullptr, 0.0f);
    std::lock_guard<std::mutex> lock(registryMutex);
    registry().erase(effect);
}

intptr_t Instance::callback(vst::Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    Instance* instance = instanceFor(effect);
    // Without an instance, only a version query gets an answer: 2400, the same as the HostOptions
    // default.
    if (!instance) return opcode == vst::kHostVersion ? 2400 : 0;
    return instance->answer(opcode, index, value, ptr, opt);
}

intptr_t Instance::answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    intptr_t result = 0;
    // The hook sees every opcode before the defaults; `result` starts at 0, so a hook that returns
    // true without setting it answers 0.
    if (options_.hook && options_.hook(opcode, index, value, ptr, opt, result)) return result;
    switch (opcode) {
        case vst::kHostVersion:
            ++log_.versionQueries;
            return options_.versionAnswer;
        case vst::kHostAutomate:
            log_.automates.push_back({index, opt});
            return 0;
        case vst::kHostGetTime:
            ++log_.timeRequests;
            log_.lastTimeRequestFlags = value;
            // Answers the address of options_.time, which lives as long as the instance, so edits
            // through options() show on the next request.
            return options_.answerTime ? reinterpret_cast<intptr_t>(&options_.time) : 0;
        case vst::kHostProcessEvents: {
            ++log_.processEventsCalls;
            const auto* list = static_cast<const vst::Events*>(ptr);
            vst::Event* const* events = list ? list->events : nullptr;
            // Copies sizeof(MidiEvent) bytes from each event, whatever its type; a null list logs
            // nothing and still answers 1.
            for (int32_t k = 0; list && k < list->numEvents; ++k) {
                vst::MidiEvent e;
                std::memcpy(&e, events[k], sizeof e);
                log_.midiOut.push_back(e);
            }
            return 1;
        }
        default:
            log_.otherOpcodes.push_back(opcode);
            return 0;
    }
}

intptr_t Instance::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

std::string Instance::textQuery(int32_t opcode, int32_t index, intptr_t* answer) {
    // A guard pattern after the text shows any write beyond what the host allows.
    char buffer[512];
    // The 0x5A fill with a zero first byte makes an answer that writes nothing read as empty; the
    // forced last zero cuts an unterminated answer at 511 characters.
    std::memset(buffer, 0x5A, sizeof buffer);
    buffer[0] = '\0';
    const intptr_t result = dispatch(opcode, index, 0, buffer);
    if (answer) *answer = result;
    buffer[sizeof buffer - 1] = '\0';
    return std::string(buffer);
}

bool Instance::stringToParameter(int32_t index, const std::string& text) {
    // The dispatcher takes a non-const pointer, so the text goes through a NUL-terminated writable
    // copy.
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    return dispatch(vst::kOpStringToParameter, index, 0, copy.data()) == 1;
}

std::vector<uint8_t> Instance::getChunk() {
    void* data = nullptr;
    // The plug-in keeps the memory it points to; the bytes are copied out at once. A size of zero
    // or less, or a null pointer, gives an empty vector.
    const intptr_t size = dispatch(vst::kOpGetChunk, 0, 0, &data);
    if (size <= 0 || !data) return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

bool Instance::setChunk(const std::vector<uint8_t>& bytes) {
    return setChunk(bytes.data(), static_cast<intptr_t>(bytes.size()));
}

bool Instance::setChunk(const void* data, intptr_t size) {
    // The size travels in `value` and the data in `ptr`; true only when the dispatcher answers 1.
    return dispatch(vst::kOpSetChunk, 0, size, const_cast<void*>(data)) == 1;
}

void Instance::processSeparate(std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out,
                               int32_t frames) {
    std::vector<float*> inPtrs, outPtrs;
    for (auto& ch : in) inPtrs.push_back(ch.data());
    for (auto& ch : out) outPtrs.push_back(ch.data());
    processReplacing(inPtrs.data(), outPtrs.data(), frames);
}

void Instance::processInPlace(std::vector<std::vector<float>>& io, int32_t frames) {
    std::vector<float*> inPtrs, outPtrs;
    // The same pointer goes into both arrays, so the plug-in reads and writes one buffer.
    for (auto& ch : io) {
        inPtrs.push_back(ch.data());
        outPtrs.push_back(ch.data());
    }
    processReplacing(inPtrs.data(), outPtrs.data(), frames);
}

std::vector<float> savedPlainValues(Instance& instance) {
    // "KIVP", version, count; per entry an id length byte, the id, then the
    // plain and the normalised value as little-endian f32.
    const std::vector<uint8_t> chunk = instance.getChunk();
    std::vector<float> plains;
    // The 12-byte header is checked for the magic only; the version at offset 4 is not read.
    if (chunk.size() < 12 || std::memcmp(chunk.data(), "KIVP", 4) != 0) return plains;
    const auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(chunk[at]) | (static_cast<uint32_t>(chunk[at + 1]) << 8) |
               (static_cast<uint32_t>(chunk[at + 2]) << 16) | (static_cast<uint32_t>(chunk[at + 3]) << 24);
    };
    const uint32_t count = u32(8);
    for (size_t pos = 12, k = 0; k < count && pos < chunk.size(); ++k) {
        // Example: at pos 12 an id length of 3 puts the plain value at 16, the normalised one at
        // 20, and the next entry at 24. An entry that would run past the end stops the loop,
        // keeping the values read so far.
        const size_t plainAt = pos + 1 + chunk[pos];
        if (plainAt + 8 > chunk.size()) break;
        const uint32_t bits = u32(plainAt);
        float plain;
        std::memcpy(&plain, &bits, sizeof plain);
        plains.push_back(plain);
        pos = plainAt + 8;
    }
    return plains;
}

ParameterSteps parameterSteps(Instance& instance, int32_t index) {
    const auto plainAt = [&](float normalised) {
        instance.setParameter(index, normalised);
        const std::vector<float> plains = savedPlainValues(instance);
        // An index the saved state does not reach reads as 0.5, which is not whole and so marks
        // the parameter continuous.
        return index >= 0 && static_cast<size_t>(index) < plains.size() ? plains[static_cast<size_t>(index)] : 0.5f;
    };
    ParameterSteps steps;
    steps.first = plainAt(0.0f);
    steps.last = plainAt(1.0f);
    const auto whole = [](float x) { return x == std::round(x); };
    bool stepped = whole(steps.first) && whole(steps.last) && steps.first != steps.last;
    // k times the golden ratio, modulo 1, spreads positions without repeats: k=1 gives 0.618, k=2
    // gives 0.236. The first plain value that is not whole stops the loop.
    for (int k = 1; k <= 300 && stepped; ++k) stepped = whole(plainAt(static_cast<float>(std::fmod(k * 0.6180339887498949, 1.0))));
    if (!stepped) return steps;
    // Starting at 0 means a getParameter of exactly 1 can only come from the text "0.7" being
    // taken as on.
    instance.setParameter(index, 0.0f);
    if (instance.stringToParameter(index, "0.7") && instance.getParameter(index) == 1.0f) {
        steps.kind = ParameterSteps::Switch;
        return steps;
    }
    steps.kind = ParameterSteps::Stepped;
    // Example: first 0 and last 4 give 5 values; either order counts the same.
    steps.values = static_cast<int32_t>(std::fabs(steps.last - steps.first)) + 1;
    return steps;
}

std::vector<Deliverable> builtDeliverables() {
    std::vector<Deliverable> list;
    // One entry per line, name then path separated by whitespace; a line lacking either is
    // skipped, and a missing file gives an empty list.
    std::ifstream file(QV_BUILD_DIR "/deliverables.txt");
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        Deliverable d;
        if (fields >> d.name >> d.path) list.push_back(d);
    }
    return list;
}

std::string testPluginPath(const std::string& name) { return QV_BUILD_DIR "/test-plugins/" + name + ".so"; }

std::string deliverablePath(const std::string& name) {
    // Rereads the file on each call; the first matching name wins.
    for (const auto& d : builtDeliverables()) {
        if (d.name == name) return d.path;
    }
    return std::string();
}

std::unique_ptr<Instance> openDeliverable(const std::string& name, HostOptions options) {
    const std::string path = deliverablePath(name);
    if (path.empty()) return nullptr;
    return Instance::create(Library::load(path), std::move(options));
}

std::unique_ptr<Instance> openRunning(const std::string& name, float rate, int block, HostOptions options) {
    auto instance = openDeliverable(name, std::move(options));
    if (!instance) return nullptr;
    // Rate and block size are set before resume, so processing starts already configured.
    instance->setSampleRate(rate);
    instance->setBlockSize(block);
    instance->resume();
    return instance;
}

Channels render(Instance& instance, Channels in, int block) {
    // Every channel is taken to be as long as the first; the output matches the input's shape and
    // starts zeroed.
    const size_t frames = in.empty() ? 0 : in[0].size();
    Channels out(in.size(), std::vector<float>(frames, 0.0f));
    std::vector<float*> ins(in.size()), outs(out.size());
    for (size_t pos = 0; pos < frames; pos += static_cast<size_t>(block)) {
        // The last block is shorter: 1000 frames in blocks of 256 run as 256, 256, 256 and 232.
        const auto n = static_cast<int32_t>(std::min(static_cast<size_t>(block), frames - pos));
        for (size_t c = 0; c < in.size(); ++c) {
            ins[c] = in[c].data() + pos;
            outs[c] = out[c].data() + pos;
        }
        instance.processReplacing(ins.data(), outs.data(), n);
    }
    return out;
}

}  // namespace qvtest
