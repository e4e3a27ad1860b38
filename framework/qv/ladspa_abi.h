// Our own declarations of the LADSPA 1.1 module layout, written from its
// published field order. `unsigned long` is part of the layout: 64 bits on
// aarch64 and x86_64, 32 bits on armhf, so the descriptor is 152 or 76 bytes.
#pragma once

#include <cstddef>

namespace qv::ladspa {

using Handle = void*;

// Port descriptor bits.
constexpr int kPortInput = 0x1;
constexpr int kPortOutput = 0x2;
// ModuleHost sorts any port without the audio bit as a control port, and any port without the
// input bit as an output.
constexpr int kPortControl = 0x4;
constexpr int kPortAudio = 0x8;

// Range hint bits.
constexpr int kHintBoundedBelow = 0x1;
constexpr int kHintBoundedAbove = 0x2;
constexpr int kHintToggled = 0x4;
constexpr int kHintSampleRate = 0x8;
constexpr int kHintLogarithmic = 0x10;
constexpr int kHintInteger = 0x20;
// The default is a 4-bit field at bits 6 to 9, not a set of flags: it is masked and then compared
// whole, so 0xC0 means Middle, not Minimum plus Low.
constexpr int kHintDefaultMask = 0x3C0;
constexpr int kHintDefaultNone = 0x0;
constexpr int kHintDefaultMinimum = 0x40;
constexpr int kHintDefaultLow = 0x80;
constexpr int kHintDefaultMiddle = 0xC0;
constexpr int kHintDefaultHigh = 0x100;
constexpr int kHintDefaultMaximum = 0x140;
constexpr int kHintDefault0 = 0x200;
constexpr int kHintDefault1 = 0x240;
constexpr int kHintDefault100 = 0x280;
constexpr int kHintDefault440 = 0x2C0;

// Descriptor properties.
constexpr int kPropertyRealtime = 0x1;
constexpr int kPropertyInplaceBroken = 0x2;
constexpr int kPropertyHardRtCapable = 0x4;

// Three 4-byte fields with no padding: 12 bytes, asserted below.
struct RangeHint {
    int hintDescriptor;
    float lowerBound;
    float upperBound;
};

// The field order is the layout itself; moving a field breaks the offset asserts below. Entry
// points may be null, and ModuleHost checks instantiate, connectPort and run before instantiating,
// and activate and cleanup before calling them.
struct Descriptor {
    unsigned long uniqueId;
    const char* label;
    int properties;
    const char* name;
    const char* maker;
    const char* copyright;
    unsigned long portCount;
    const int* portDescriptors;
    const char* const* portNames;
    const RangeHint* portRangeHints;
    void* implementationData;
    Handle (*instantiate)(const Descriptor* descriptor, unsigned long sampleRate);
    void (*connectPort)(Handle instance, unsigned long port, float* data);
    void (*activate)(Handle instance);
    void (*run)(Handle instance, unsigned long frames);
    void (*runAdding)(Handle instance, unsigned long frames);
    void (*setRunAddingGain)(Handle instance, float gain);
    void (*deactivate)(Handle instance);
    void (*cleanup)(Handle instance);
};

// A module unit's descriptor getter: index 0, 1, ... until it answers null.
using DescriptorGetter = const Descriptor* (*)(unsigned long index);

constexpr bool kLong64 = sizeof(unsigned long) == 8;
// With pointers as wide as unsigned long, each of the 19 fields takes one word (the int properties
// is padded to one), giving 19 * 8 = 152 or 19 * 4 = 76 bytes.
static_assert(sizeof(void*) == sizeof(unsigned long), "the layout assumes LP64 or ILP32");
static_assert(sizeof(RangeHint) == 12);
static_assert(offsetof(RangeHint, lowerBound) == 4);
static_assert(offsetof(RangeHint, upperBound) == 8);
static_assert(sizeof(Descriptor) == (kLong64 ? 152 : 76));
static_assert(offsetof(Descriptor, label) == (kLong64 ? 8 : 4));
// On 64-bit targets, 4 bytes of padding follow properties, so name sits at 24, not 20.
static_assert(offsetof(Descriptor, properties) == (kLong64 ? 16 : 8));
static_assert(offsetof(Descriptor, name) == (kLong64 ? 24 : 12));
static_assert(offsetof(Descriptor, portCount) == (kLong64 ? 48 : 24));
static_assert(offsetof(Descriptor, portRangeHints) == (kLong64 ? 72 : 36));
static_assert(offsetof(Descriptor, implementationData) == (kLong64 ? 80 : 40));
static_assert(offsetof(Descriptor, instantiate) == (kLong64 ? 88 : 44));
static_assert(offsetof(Descriptor, run) == (kLong64 ? 112 : 56));
static_assert(offsetof(Descriptor, cleanup) == (kLong64 ? 144 : 72));

}  // namespace qv::ladspa
