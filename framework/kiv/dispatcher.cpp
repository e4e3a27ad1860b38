// The host's entry points: creation, the dispatcher and the parameter and
// process calls. No exception leaves any of them: a host is a C program.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kiv/plugin.h"
#include "kiv/text.h"

namespace kiv {

namespace {

// The most characters copyText writes for each kind of text handed back to the host; kVstVersion
// is what kOpGetVstVersion reports.
constexpr size_t kParamTextChars = 31;
constexpr size_t kProgramNameChars = 24;
constexpr size_t kEffectNameChars = 32;
constexpr size_t kVendorChars = 64;
constexpr intptr_t kVstVersion = 2400;

// A null effect, or one whose object was cleared by kOpClose, yields null, and every entry point
// then returns at once.
Plugin* pluginOf(vst::Effect* effect) {
    return effect ? static_cast<Plugin*>(effect->object) : nullptr;
}

// Answers the host's capability queries: 1 for supported, -1 for declined, and 0 for null or
// unknown text. MIDI input counts as supported for synths and for plug-ins that receive MIDI.
intptr_t canDo(Plugin& p, const char* text) {
    if (!text) return 0;
    const auto is = [text](const char* s) { return std::strcmp(text, s) == 0; };
    if (is("receiveVstEvents") || is("receiveVstMidiEvent")) return (p.isSynth || p.receivesMidi) ? 1 : -1;
    if (is("sendVstEvents") || is("sendVstMidiEvent")) return p.sendsMidi ? 1 : -1;
    if (is("receiveVstTimeInfo")) return 1;
    if (is("bypass")) return p.canBypass() ? 1 : -1;
    if (is("offline")) return -1;
    return 0;
}

// A Choice parameter matches the text exactly against its choice names and stores the index as the
// plain value: with choices {"A", "B", "C"}, "B" sets plain 1. Other kinds parse a number, and
// unmatched or unparsable text returns 0 with nothing stored.
intptr_t stringToParameter(Plugin& p, int32_t index, const char* text) {
    if (!text || !p.isValidParameter(index)) return 0;
    const Parameter& param = p.parameters[static_cast<size_t>(index)];
    if (param.kind == ParamKind::Choice) {
        for (size_t k = 0; k < param.choices.size(); ++k) {
            if (param.choices[k] == text) {
                p.setParameterPlain(index, static_cast<float>(k));
                return 1;
            }
        }
        return 0;
    }
    double number = 0.0;
    if (!parseDouble(text, number)) return 0;
    const auto plain = static_cast<float>(number);
    if (plain != plain) return 0;  // "nan" is text, not a value
    p.setParameterPlain(index, plain);
    return 1;
}

// With no programs, one program named "Default" exists at index 0, which matches the numPrograms
// of 1 that attachEffect reports.
intptr_t programNameIndexed(Plugin& p, int32_t index, char* text) {
    if (index < 0) return 0;
    if (p.programs.empty()) {
        if (index != 0) return 0;
        copyText(text, "Default", kProgramNameChars);
        return 1;
    }
    if (index >= static_cast<int32_t>(p.programs.size())) return 0;
    copyText(text, p.programs[static_cast<size_t>(index)].name, kProgramNameChars);
    return 1;
}

// Labels count from 1, so input pin 0 is "In 1" with the short label "In1". An even pin with a
// following pin is marked stereo: with 3 channels pin 0 is stereo, while pins 1 and 2 are active
// only.
intptr_t pinProperties(int32_t index, int32_t channels, const char* prefix, void* ptr) {
    if (!ptr || index < 0 || index >= channels) return 0;
    auto* pin = static_cast<vst::PinProperties*>(ptr);
    // Zeroing the whole record first, and copying at most size - 1 characters, leaves every unset
    // field zero and each label terminated.
    std::memset(pin, 0, sizeof *pin);
    const std::string number = std::to_string(index + 1);
    copyText(pin->label, std::string(prefix) + " " + number, sizeof pin->label - 1);
    copyText(pin->shortLabel, std::string(prefix) + number, sizeof pin->shortLabel - 1);
    pin->flags = (index % 2 == 0 && index + 1 < channels) ? (vst::kPinIsActive | vst::kPinIsStereo)
                                                          : vst::kPinIsActive;
    return 1;
}

// The steps between the first and the last value of an Integer or Choice
// parameter on the normalised scale, as toPlain spreads its values; 0 when it
// has a single value.
float normalisedSteps(const Parameter& param) {
    // Three choices give 2 steps; an Integer from 0 to 10 gives 10. An infinite or NaN span fails
    // the test against HUGE_VALF and gives 0.
    if (param.kind == ParamKind::Choice) {
        return param.choices.size() < 2 ? 0.0f : static_cast<float>(param.choices.size() - 1);
    }
    const float span = std::fabs(param.max - param.min);
    return span < HUGE_VALF ? span : 0.0f;
}

intptr_t parameterProperties(Plugin& p, int32_t index, void* ptr) {
    if (!ptr || !p.isValidParameter(index)) return 0;
    const Parameter& param = p.parameters[static_cast<size_t>(index)];
    auto* props = static_cast<vst::ParameterProperties*>(ptr);
    std::memset(props, 0, sizeof *props);
    copyText(props->label, param.name, sizeof props->label - 1);
    copyText(props->shortLabel, param.name, sizeof props->shortLabel - 1);
    switch (param.kind) {
        case ParamKind::Integer:
        case ParamKind::Choice: {
            // Hosts take an integer minimum and maximum as the control's own
            // range and hand its values to setParameter, which holds only 0..1;
            // float steps keep the control on the normalised scale and still
            // step it from value to value.
            const float steps = normalisedSteps(param);
            // With 0 steps the flags stay zero, so the host gets no step information for a
            // single-valued parameter.
            if (steps > 0.0f) {
                props->flags = vst::kParamUsesFloatStep;
                // For example, 2 steps give a step of 0.5, so the control lands on 0, 0.5 and 1.
                props->stepFloat = 1.0f / steps;
                props->smallStepFloat = props->stepFloat;
                props->largeStepFloat = props->stepFloat;
            }
            break;
        }
        case ParamKind::Toggle:
            props->flags = vst::kParamIsSwitch;
            break;
        case ParamKind::Continuous:
        default:
            break;
    }
    return 1;
}

// Handles one host opcode. Unknown opcodes return 0, and most setters return 0 whether or not they
// acted.
intptr_t dispatch(Plugin& p, vst::Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                  float opt) {
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
        case vst::kOpClose:
            // The object is deleted after the hold and cleared before the effect is freed, so any
            // dispatch still reaching pluginOf finds null. The effect is released with free
            // because attachEffect allocated it with calloc.
            p.holdForClose();  // a process call still inside finishes first
            delete &p;
            effect->object = nullptr;
            std::free(effect);
            return 0;
        case vst::kOpSetProgram:
            // The host's value is pointer-sized; anything outside int range names no program.
            if (value >= INT32_MIN && value <= INT32_MAX) p.setProgram(static_cast<int>(value));
            return 0;
        case vst::kOpGetProgram:
            return p.currentProgram;
        case vst::kOpGetProgramName:
            if (!text) return 0;
            // With no programs the name is "Default", and a current index outside the list gives
            // an empty name.
            if (p.programs.empty()) {
                copyText(text, "Default", kProgramNameChars);
            } else if (p.currentProgram >= 0 && p.currentProgram < static_cast<int32_t>(p.programs.size())) {
                copyText(text, p.programs[static_cast<size_t>(p.currentProgram)].name, kProgramNameChars);
            } else {
                copyText(text, "", kProgramNameChars);
            }
            return 0;
        case vst::kOpGetParamLabel:
            if (p.isValidParameter(index)) copyText(text, p.parameters[static_cast<size_t>(index)].label, kParamTextChars);
            return 0;
        case vst::kOpGetParamDisplay:
            if (text && p.isValidParameter(index)) copyText(text, p.getParameterText(index), kParamTextChars);
            return 0;
        case vst::kOpGetParamName:
            if (p.isValidParameter(index)) copyText(text, p.parameters[static_cast<size_t>(index)].name, kParamTextChars);
            return 0;
        case vst::kOpSetSampleRate:
            // 0 is stored (modules refuse it); NaN, infinities and negative rates are not.
            // -0.0 passes the test and would divide to minus infinity: it is stored as 0.
            if (std::isfinite(opt) && opt >= 0.0f) p.setSampleRate(opt == 0.0f ? 0.0 : static_cast<double>(opt));
            return 0;
        case vst::kOpSetBlockSize:
            // A size of zero or less, or one past int32 range, is passed on as 0.
            p.setBlockSize((value > 0 && value <= INT32_MAX) ? static_cast<int32_t>(value) : 0);
            return 0;
        case vst::kOpMainsChanged:
            // A nonzero value switches the plug-in on (resume); zero switches it off (suspend).
            if (value != 0) {
                p.resume();
            } else {
                p.suspend();
            }
            return 0;
        case vst::kOpGetChunk: {
            if (!ptr) return 0;
            // The host receives a pointer into the vector that saveState returns by reference,
            // along with its size in bytes; no copy is made here.
            const std::vector<uint8_t>& chunk = p.saveState();
            *static_cast<void**>(ptr) = const_cast<uint8_t*>(chunk.data());
            return static_cast<intptr_t>(chunk.size());
        }
        case vst::kOpSetChunk:
            // A negative size is refused before the cast, which would otherwise turn it into a
            // huge size_t.
            if (value < 0) return 0;
            return p.loadState(ptr, static_cast<size_t>(value)) ? 1 : 0;
        case vst::kOpProcessEvents:
            p.queueMidiEvents(static_cast<const vst::Events*>(ptr));
            // Events are queued whatever they contain, and 1 is always reported.
            return 1;
        case vst::kOpCanBeAutomated:
            return (p.isValidParameter(index) && p.parameters[static_cast<size_t>(index)].automatable) ? 1 : 0;
        case vst::kOpStringToParameter:
            return stringToParameter(p, index, text);
        case vst::kOpGetProgramNameIndexed:
            return programNameIndexed(p, index, text);
        case vst::kOpGetInputProperties:
            return pinProperties(index, p.numInputs, "In", ptr);
        case vst::kOpGetOutputProperties:
            return pinProperties(index, p.numOutputs, "Out", ptr);
        case vst::kOpGetPlugCategory:
            // 2 reports a synth category, 1 an effect.
            return p.isSynth ? 2 : 1;
        case vst::kOpSetBypass:
            if (!p.canBypass()) return 0;
            p.setBypass(value != 0);
            return 1;
        case vst::kOpGetEffectName:
            copyText(text, p.effectName, kEffectNameChars);
            return 1;
        case vst::kOpGetVendorString:
            copyText(text, p.vendor, kVendorChars);
            return 1;
        case vst::kOpGetProductString:
            // The product string reuses the effect name, limited to the vendor text length.
            copyText(text, p.effectName, kVendorChars);
            return 1;
        case vst::kOpGetVendorVersion:
            return p.version;
        case vst::kOpCanDo:
            return canDo(p, text);
        case vst::kOpGetTailSize:
            return p.tailSize;
        case vst::kOpGetParameterProperties:
            return parameterProperties(p, index, ptr);
        case vst::kOpGetVstVersion:
            return kVstVersion;
        case vst::kOpSetProcessPrecision:
            // Only precision 0 is accepted. This matches attachEffect, which sets processReplacing
            // and leaves processDoubleReplacing null.
            return value == 0 ? 1 : 0;
        case vst::kOpGetNumMidiInputChannels:
            return (p.isSynth || p.receivesMidi) ? 16 : 0;
        case vst::kOpGetNumMidiOutputChannels:
            return p.sendsMidi ? 16 : 0;
        default:
            return 0;
    }
}

}  // namespace

// Allocates the host's effect record zeroed, fills it from the plug-in and links the two both
// ways. If allocation fails the plug-in is deleted and null is returned, so the caller owns
// nothing either way.
vst::Effect* attachEffect(Plugin* plugin, vst::HostCallback host) {
    auto* effect = static_cast<vst::Effect*>(std::calloc(1, sizeof(vst::Effect)));
    if (!effect) {
        delete plugin;
        return nullptr;
    }
    effect->magic = vst::kEffectMagic;
    effect->dispatcher = &vstDispatcher;
    effect->process = nullptr;
    effect->setParameter = &vstSetParameter;
    effect->getParameter = &vstGetParameter;
    // One program is reported when the list is empty, matching the "Default" name the program
    // queries give.
    effect->numPrograms = plugin->programs.empty() ? 1 : static_cast<int32_t>(plugin->programs.size());
    effect->numParams = plugin->numParameters();
    effect->numInputs = plugin->numInputs;
    effect->numOutputs = plugin->numOutputs;
    effect->flags = vst::kFlagCanReplacing | vst::kFlagProgramChunks | (plugin->isSynth ? vst::kFlagIsSynth : 0);
    effect->initialDelay = plugin->initialDelay;
    effect->ioRatio = 1.0f;
    effect->object = plugin;
    effect->uniqueID = plugin->uniqueId;
    effect->version = plugin->version;
    effect->processReplacing = &vstProcessReplacing;
    effect->processDoubleReplacing = nullptr;
    plugin->effect = effect;
    plugin->host = host;
    return effect;
}

// A host that answers the version query with 0 gets no effect, and a null host skips the check.
// The plug-in is prepared only after attachEffect has succeeded, because on failure attachEffect
// has already deleted it.
vst::Effect* createEffect(vst::HostCallback host, Plugin* (*factory)()) {
    try {
        if (host && host(nullptr, vst::kHostVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
        Plugin* plugin = factory();  // a throwing constructor releases the object's memory itself
        if (!plugin) return nullptr;
        vst::Effect* effect = attachEffect(plugin, host);
        if (effect) plugin->prepareAtCreation();
        return effect;
    } catch (...) {
        return nullptr;
    }
}

// Any exception from a handler is turned into a return of 0.
intptr_t vstDispatcher(vst::Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    Plugin* p = pluginOf(effect);
    if (!p) return 0;
    try {
        return dispatch(*p, effect, opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

// An exception from the store is dropped, so the host sees nothing.
void vstSetParameter(vst::Effect* effect, int32_t index, float value) {
    Plugin* p = pluginOf(effect);
    if (!p) return;
    try {
        p->setParameterNormalized(index, value);
    } catch (...) {
    }
}

// An invalid index reads as 0.0.
float vstGetParameter(vst::Effect* effect, int32_t index) {
    Plugin* p = pluginOf(effect);
    if (!p || !p->isValidParameter(index)) return 0.0f;
    return p->normalizedValue(index);
}

// A block of fewer than one frame returns without touching the outputs, and an exception from
// processing is dropped.
void vstProcessReplacing(vst::Effect* effect, float** inputs, float** outputs, int32_t frames) {
    Plugin* p = pluginOf(effect);
    if (!p || frames < 1) return;
    try {
        p->processBlock(inputs, outputs, frames);
    } catch (...) {
    }
}

}  // namespace kiv
