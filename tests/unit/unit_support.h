// In-process helpers for framework tests: an instance of a fixture class
// behind a real effect record, and a host callback that records calls.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixture_plugin.h"
#include "kiv/plugin.h"

// Answers host callback opcodes for whichever instance was constructed last, recording automation
// calls, time requests and outgoing MIDI events for tests to inspect.
struct RecordingHost {
    intptr_t versionAnswer = 2400;
    const kiv::vst::TimeInfo* time = nullptr;
    int timeRequests = 0;
    intptr_t timeFlags = 0;
    std::vector<std::pair<int32_t, float>> automates;
    std::vector<kiv::vst::MidiEvent> midiOut;

    // A function-local static pointer shared with the static callback; the constructor sets it and
    // the destructor clears it.
    static RecordingHost*& current() {
        static RecordingHost* host = nullptr;
        return host;
    }
    static intptr_t callback(kiv::vst::Effect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
        RecordingHost* h = current();
        // With no live recorder, every opcode answers 0.
        if (!h) return 0;
        switch (opcode) {
            case kiv::vst::kHostVersion: return h->versionAnswer;
            case kiv::vst::kHostAutomate: h->automates.push_back({index, opt}); return 0;
            case kiv::vst::kHostGetTime:
                ++h->timeRequests;
                h->timeFlags = value;
                // Hands back the configured time pointer, which is null unless a test sets one.
                return reinterpret_cast<intptr_t>(h->time);
            case kiv::vst::kHostProcessEvents: {
                const auto* list = static_cast<const kiv::vst::Events*>(ptr);
                for (int32_t k = 0; k < list->numEvents; ++k) {
                    kiv::vst::MidiEvent e;
                    // Each event is copied out as sizeof(MidiEvent) bytes, and the whole list
                    // answers 1.
                    std::memcpy(&e, list->events[k], sizeof e);
                    h->midiOut.push_back(e);
                }
                return 1;
            }
            default: return 0;
        }
    }
    RecordingHost() { current() = this; }
    ~RecordingHost() { current() = nullptr; }
};

// Owns a plug-in created through the framework's own creation path.
template <class T>
class Hosted {
public:
    // The effect comes from createEffect with a factory for T; plugin is the effect's object, or
    // null if creation failed.
    explicit Hosted(kiv::vst::HostCallback callback = &RecordingHost::callback) {
        effect = kiv::createEffect(callback, [] () -> kiv::Plugin* { return new T(); });
        plugin = effect ? static_cast<T*>(effect->object) : nullptr;
    }
    ~Hosted() {
        // Tests that closed the effect themselves set effect to null so this close is skipped.
        if (effect) effect->dispatcher(effect, kiv::vst::kOpClose, 0, 0, nullptr, 0.0f);
    }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    std::string text(int32_t opcode, int32_t index = 0, intptr_t* answer = nullptr) {
        char buffer[256];
        // A non-zero fill with a leading terminator means a call that writes nothing yields an
        // empty string, and forcing the last byte to a terminator bounds the result to 255
        // characters.
        std::memset(buffer, 0x5A, sizeof buffer);
        buffer[0] = '\0';
        const intptr_t a = dispatch(opcode, index, 0, buffer);
        if (answer) *answer = a;
        buffer[sizeof buffer - 1] = '\0';
        return buffer;
    }
    kiv::vst::Effect* effect = nullptr;
    T* plugin = nullptr;
};
