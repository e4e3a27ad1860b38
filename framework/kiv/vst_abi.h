// Our own declarations of the VST 2.x binary interface, written from its public
// layout. Only what the framework uses is declared; sizes and offsets are
// checked below for the 64-bit and 32-bit ARM pointer widths.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv::vst {

// Declared ahead so that the function-pointer types below can take the record before its members
// are known.
struct Effect;

using HostCallback = intptr_t (*)(Effect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
using DispatcherFn = intptr_t (*)(Effect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
using ProcessFn = void (*)(Effect*, float** inputs, float** outputs, int32_t frames);
using ProcessDoubleFn = void (*)(Effect*, double** inputs, double** outputs, int32_t frames);
using SetParameterFn = void (*)(Effect*, int32_t index, float value);
using GetParameterFn = float (*)(Effect*, int32_t index);

constexpr int32_t kEffectMagic = 0x56737450;  // 'VstP'

// Packs the first four characters into one 32-bit code, with the first character in the top byte,
// and ignores the terminator. For example, "abcd" gives 0x61626364. Each character is cast to
// unsigned char first, so a byte of 0x80 or above cannot sign-extend over the higher bytes.
constexpr int32_t fourCC(const char (&s)[5]) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
                                static_cast<uint32_t>(static_cast<unsigned char>(s[3])));
}

// Effect flags.
constexpr int32_t kFlagCanReplacing = 0x10;
constexpr int32_t kFlagProgramChunks = 0x20;
constexpr int32_t kFlagIsSynth = 0x100;

// Hosts read this record as raw memory, so member order and types must match the interface
// exactly. On 64-bit targets the pointer and intptr_t members align to 8. That adds padding after
// magic and after flags, which is why every offset differs between the two widths. For example,
// dispatcher sits at 8 rather than 4. The asserts at the end fail if a member is added, dropped or
// reordered.
struct Effect {
    int32_t magic;
    DispatcherFn dispatcher;
    ProcessFn process;  // accumulating process: never offered
    SetParameterFn setParameter;
    GetParameterFn getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    intptr_t reserved1;
    intptr_t reserved2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object;
    void* user;
    int32_t uniqueID;
    int32_t version;
    ProcessFn processReplacing;
    ProcessDoubleFn processDoubleReplacing;
    // Padding that brings the record to its full size: 136 + 56 = 192 bytes on 64-bit and 88 + 56
    // = 144 on 32-bit.
    char future[56];
};

// Host opcodes the framework calls.
enum HostOpcode : int32_t {
    kHostAutomate = 0,
    kHostVersion = 1,
    kHostGetTime = 7,
    kHostProcessEvents = 8,
};

// Dispatcher opcodes the framework answers.
enum Opcode : int32_t {
    kOpClose = 1,
    kOpSetProgram = 2,
    kOpGetProgram = 3,
    kOpGetProgramName = 5,
    kOpGetParamLabel = 6,
    kOpGetParamDisplay = 7,
    kOpGetParamName = 8,
    kOpSetSampleRate = 10,
    kOpSetBlockSize = 11,
    kOpMainsChanged = 12,
    kOpGetChunk = 23,
    kOpSetChunk = 24,
    kOpProcessEvents = 25,
    kOpCanBeAutomated = 26,
    kOpStringToParameter = 27,
    kOpGetProgramNameIndexed = 29,
    kOpGetInputProperties = 33,
    kOpGetOutputProperties = 34,
    kOpGetPlugCategory = 35,
    kOpSetBypass = 44,
    kOpGetEffectName = 45,
    kOpGetVendorString = 47,
    kOpGetProductString = 48,
    kOpGetVendorVersion = 49,
    kOpCanDo = 51,
    kOpGetTailSize = 52,
    kOpGetParameterProperties = 56,
    kOpGetVstVersion = 58,
    kOpSetProcessPrecision = 77,
    kOpGetNumMidiInputChannels = 78,
    kOpGetNumMidiOutputChannels = 79,
};

// Eight doubles (64 bytes) followed by six int32 fields (24 bytes) give 88 bytes with no padding
// on either pointer width. That is why its asserts do not depend on kPtr64.
struct TimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;
};

// Time-information flags.
constexpr int32_t kTimePlaying = 0x2;
constexpr int32_t kTimeCycleActive = 0x4;
constexpr int32_t kTimeRecording = 0x8;
constexpr int32_t kTimePpqValid = 0x200;
constexpr int32_t kTimeTempoValid = 0x400;
constexpr int32_t kTimeBarsValid = 0x800;
constexpr int32_t kTimeCycleValid = 0x1000;
constexpr int32_t kTimeSigValid = 0x2000;
// Typed intptr_t to match the value parameter of HostCallback. The five flags combine to 0x3E00.
// The playing, cycle-active and recording bits are not part of this mask.
constexpr intptr_t kTimeRequestFlags =
    kTimePpqValid | kTimeTempoValid | kTimeBarsValid | kTimeCycleValid | kTimeSigValid;

constexpr int32_t kEventTypeMidi = 1;

// The first four fields are shared with MidiEvent, and data pads it to the same 32 bytes. The type
// field tells which layout the rest of an entry has.
struct Event {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    char data[16];
};

// Only the MIDI bytes live in midiData, at offset 24. The fields after it fill out the 32 bytes.
struct MidiEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// The list is declared with room for two pointers; hosts allocate it longer.
struct Events {
    int32_t numEvents;
    intptr_t reserved;
    Event* events[2];
};

// Pin-properties flags.
constexpr int32_t kPinIsActive = 0x1;
constexpr int32_t kPinIsStereo = 0x2;

// The layout is 64 + 4 + 4 + 8 + 48 bytes, so it is 128 bytes on both pointer widths.
struct PinProperties {
    char label[64];
    int32_t flags;
    int32_t arrangementType;
    char shortLabel[8];
    char future[48];
};

// Parameter-properties flags.
constexpr int32_t kParamIsSwitch = 0x1;
constexpr int32_t kParamUsesIntegerMinMax = 0x2;
constexpr int32_t kParamUsesFloatStep = 0x4;
constexpr int32_t kParamUsesIntStep = 0x8;

// Twelve bytes of steps, the 64-byte label, five int32 fields and four int16 fields come to 112,
// before the category label and future. That totals 152 bytes on both widths.
struct ParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[64];
    int32_t flags;
    int32_t minInteger;
    int32_t maxInteger;
    int32_t stepInteger;
    int32_t largeStepInteger;
    char shortLabel[8];
    int16_t displayIndex;
    int16_t category;
    int16_t numParametersInCategory;
    int16_t reserved;
    char categoryLabel[24];
    char future[16];
};

// Chooses which expected layout the asserts check. Only 8-byte and 4-byte pointers are provided
// for.
constexpr bool kPtr64 = sizeof(void*) == 8;

// A failure here means a member changed size or position, or the target aligns differently. Hosts
// would then read the wrong fields, so no build is produced.
static_assert(sizeof(Effect) == (kPtr64 ? 192 : 144));
static_assert(offsetof(Effect, dispatcher) == (kPtr64 ? 8 : 4));
static_assert(offsetof(Effect, numPrograms) == (kPtr64 ? 40 : 20));
static_assert(offsetof(Effect, flags) == (kPtr64 ? 56 : 36));
static_assert(offsetof(Effect, initialDelay) == (kPtr64 ? 80 : 48));
static_assert(offsetof(Effect, ioRatio) == (kPtr64 ? 92 : 60));
static_assert(offsetof(Effect, object) == (kPtr64 ? 96 : 64));
static_assert(offsetof(Effect, uniqueID) == (kPtr64 ? 112 : 72));
static_assert(offsetof(Effect, processReplacing) == (kPtr64 ? 120 : 80));
static_assert(offsetof(Effect, future) == (kPtr64 ? 136 : 88));
static_assert(sizeof(TimeInfo) == 88);
static_assert(offsetof(TimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(TimeInfo, flags) == 84);
static_assert(sizeof(MidiEvent) == 32);
static_assert(offsetof(MidiEvent, midiData) == 24);
static_assert(offsetof(MidiEvent, detune) == 28);
static_assert(offsetof(Events, events) == (kPtr64 ? 16 : 8));
static_assert(sizeof(PinProperties) == 128);
static_assert(offsetof(PinProperties, flags) == 64);
static_assert(offsetof(PinProperties, shortLabel) == 72);
static_assert(sizeof(ParameterProperties) == 152);
static_assert(offsetof(ParameterProperties, smallStepFloat) == 4);
static_assert(offsetof(ParameterProperties, largeStepFloat) == 8);
static_assert(offsetof(ParameterProperties, label) == 12);
static_assert(offsetof(ParameterProperties, flags) == 76);
static_assert(offsetof(ParameterProperties, minInteger) == 80);
static_assert(offsetof(ParameterProperties, stepInteger) == 88);
static_assert(offsetof(ParameterProperties, largeStepInteger) == 92);
static_assert(offsetof(ParameterProperties, shortLabel) == 96);
static_assert(offsetof(ParameterProperties, displayIndex) == 104);
static_assert(offsetof(ParameterProperties, categoryLabel) == 112);
static_assert(offsetof(ParameterProperties, future) == 136);

}  // namespace kiv::vst
