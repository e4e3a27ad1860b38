// Linked into every library that carries the key bus: the record is mapped
// once when the library loads and unmapped when it unloads, so the audio
// thread never opens or maps the file.
#include "kiv/key_bus.h"

__attribute__((constructor)) static void mapKeyBusAtLoad() { kiv::KeyBus::map(); }

__attribute__((destructor)) static void unmapKeyBusAtUnload() { kiv::KeyBus::unmap(); }
