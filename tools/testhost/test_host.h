// A small scriptable VST 2.x host for tests: loads a deliverable with dlopen,
// creates instances through VSTPluginMain, answers the callback as configured
// and records every call the plug-in makes to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kiv/vst_abi.h"

namespace qvtest {

namespace vst = kiv::vst;

// A loaded plug-in library; instances keep it loaded.
class Library {
public:
    static std::shared_ptr<Library> load(const std::string& path, std::string* error = nullptr);
    ~Library();
    using EntryFn = vst::Effect* (*)(vst::HostCallback);
    EntryFn entry() const { return entry_; }
    void* handle() const { return handle_; }
    const std::string& path() const { return path_; }

private:
    Library() = default;
    void* handle_ = nullptr;
    EntryFn entry_ = nullptr;
    std::string path_;
};

struct AutomateCall {
    int32_t index;
    float value;
};

struct HostOptions {
    intptr_t versionAnswer = 2400;
    bool answerTime = false;       // answer opcode 7 with `time`, else null
    vst::TimeInfo time{};
    // Called for any opcode before the defaults; return true to answer with `answer`.
    std::function<bool(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt, intptr_t& answer)> hook;
};

struct HostLog {
    int versionQueries = 0;
    int timeRequests = 0;
    intptr_t lastTimeRequestFlags = 0;
    std::vector<AutomateCall> automates;
    std::vector<vst::MidiEvent> midiOut;
    int processEventsCalls = 0;
    std::vector<int32_t> otherOpcodes;
};

class Instance {
public:
    // Creates an instance; null when VSTPluginMain answered no effect.
    static std::unique_ptr<Instance> create(std::shared_ptr<Library> library, HostOptions options = {});
    ~Instance();  // closes the effect (opcode 1) unless already closed
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    vst::Effect* effect() const { return effect_; }
    HostOptions& options() { return options_; }
    HostLog& log() { return log_; }

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    void close();

    // Text queries through the dispatcher, read from a guarded buffer.
    std::string textQuery(int32_t opcode, int32_t index = 0, intptr_t* answer = nullptr);
    std::string parameterName(int32_t index) { return textQuery(vst::kOpGetParamName, index); }
    std::string parameterLabel(int32_t index) { return textQuery(vst::kOpGetParamLabel, index); }
    std::string parameterDisplay(int32_t index) { return textQuery(vst::kOpGetParamDisplay, index); }
    std::string programName() { return textQuery(vst::kOpGetProgramName); }
    std::string effectName() { return textQuery(vst::kOpGetEffectName); }
    std::string vendor() { return textQuery(vst::kOpGetVendorString); }
    std::string product() { return textQuery(vst::kOpGetProductString); }
    bool stringToParameter(int32_t index, const std::string& text);

    void setParameter(int32_t index, float value) { effect_->setParameter(effect_, index, value); }
    float getParameter(int32_t index) { return effect_->getParameter(effect_, index); }
    void setSampleRate(float rate) { dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, rate); }
    void setBlockSize(intptr_t frames) { dispatch(vst::kOpSetBlockSize, 0, frames); }
    void resume() { dispatch(vst::kOpMainsChanged, 0, 1); }
    void suspend() { dispatch(vst::kOpMainsChanged, 0, 0); }

    std::vector<uint8_t> getChunk();
    bool setChunk(const std::vector<uint8_t>& bytes);
    bool setChunk(const void* data, intptr_t size);

    void processReplacing(float** inputs, float** outputs, int32_t frames) {
        effect_->processReplacing(effect_, inputs, outputs, frames);
    }
    // Separate buffers: in and out are channel-major, each channel `frames` long.
    void processSeparate(std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out, int32_t frames);
    // In place: the same buffers are inputs and outputs.
    void processInPlace(std::vector<std::vector<float>>& io, int32_t frames);

    static intptr_t callback(vst::Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

private:
    Instance() = default;
    intptr_t answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

    std::shared_ptr<Library> library_;
    vst::Effect* effect_ = nullptr;
    HostOptions options_;
    HostLog log_;
};

// The plain values a saved state of the instance holds, in parameter order
// (empty for a chunk that is not the framework's).
std::vector<float> savedPlainValues(Instance& instance);

// What a parameter is on the host's 0..1 scale, told by what it does, not by
// what it reports: the plain values its saved state holds at both ends and at
// 300 positions spread by the golden ratio, whole numbers only for a stepped
// one; a switch takes the plain value 0.7 as on, where an integer keeps 0.7
// and a choice has no choice of that name. A single value counts as continuous.
// Moves the parameter.
struct ParameterSteps {
    enum Kind { Continuous, Switch, Stepped } kind = Continuous;
    float first = 0.0f;  // plain value at 0
    float last = 0.0f;   // plain value at 1
    int32_t values = 0;  // stepped: how many, first to last
};
ParameterSteps parameterSteps(Instance& instance, int32_t index);

// The deliverables of this build: name and path, from deliverables.txt.
struct Deliverable {
    std::string name;
    std::string path;
};
std::vector<Deliverable> builtDeliverables();
std::string testPluginPath(const std::string& name);
// The path of a built deliverable, empty when this build has none of that name.
std::string deliverablePath(const std::string& name);
// A new instance of a deliverable, unconfigured; null when it is not built.
std::unique_ptr<Instance> openDeliverable(const std::string& name, HostOptions options = {});
// A new instance with the rate and block size set and processing switched on.
std::unique_ptr<Instance> openRunning(const std::string& name, float rate = 48000.0f, int block = 4096,
                                      HostOptions options = {});

// Channel-major stereo audio.
using Channels = std::vector<std::vector<float>>;
// Processes the whole signal in blocks of `block` frames, separate buffers.
Channels render(Instance& instance, Channels in, int block);

}  // namespace qvtest
