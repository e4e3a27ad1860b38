// What each deliverable must report about itself: one row per deliverable,
// read by the test suites and by the real-host check.
// The test suites check every built library against its row; a built library
// without a row fails.
#pragma once

#include <cstdint>

struct Identity {
    const char* name;       // effect name, product string and library name
    const char* uniqueId;   // four-character code
    int32_t version;
    int32_t numParams;
    int32_t numPrograms;    // 1 for a plug-in without programs
    int32_t initialDelay;
    intptr_t tailSize;
    intptr_t bypassCanDo;   // answer to canDo "bypass": 1 with a gain-reduction meter, else -1
};

inline const Identity kIdentities[] = {
    {"QV-Zelkova", "QVzk", 100, 1, 1, 0, 0, -1},
    {"QV-Juniper", "QVju", 1000, 14, 1, 0, 1, 1},
    {"QV-Quince", "QVqu", 1000, 3, 1, 0, 1, -1},
    {"QV-Rowan", "QVro", 1000, 3, 1, 0, 1, -1},
    {"QV-Walnut", "QVwa", 100, 6, 3, 0, 1, -1},
    {"QV-Yarrow", "QVya", 100, 5, 3, 0, 1, -1},
    {"QV-Fennel", "QVfe", 1000, 18, 1, 0, 1, 1},
    {"QV-Gorse", "QVgr", 1000, 18, 1, 0, 1, 1},
    {"QV-Birch", "QVbi", 1000, 39, 1, 0, 1, 1},
    {"QV-Nutmeg", "QVnu", 1000, 3, 1, 0, 1, -1},
    {"QV-Tansy", "QVta", 100, 7, 3, 0, 1, -1},
    {"QV-Alder", "QVal", 1000, 69, 1, 0, 1, -1},
    {"QV-Hazel", "QVhz", 1000, 25, 1, 0, 1, 1},
    {"QV-Olive", "QVol", 1000, 14, 1, 0, 1, -1},
    {"QV-Damson", "QVdm", 1000, 23, 1, 0, 1, -1},
    {"QV-Elder", "QVel", 100, 13, 4, 1, 44100, -1},
    {"QV-Kapok", "QVka", 100, 17, 4, 0, 1, -1},
    {"QV-Larch", "QVla", 1000, 5, 1, 0, 1, -1},
    {"QV-Poplar", "QVpo", 1000, 4, 1, 0, 1, -1},
    {"QV-Sorrel", "QVso", 1000, 16, 1, 0, 0, -1},
    {"QV-Maple", "QVma", 1000, 13, 11, 0, 1024, -1},
    {"QV-Cedar", "QVce", 1000, 16, 1, 0, 0, -1},
};

// Deliverables with a choice parameter that selects one of several signal
// paths: the conformance suite, the renders and the benchmark run every
// choice at 44.1 kHz rather than whichever a random setting picks.
struct AlgorithmSelector {
    const char* name;    // the deliverable
    int32_t parameter;   // index of the selecting choice parameter
    int32_t choices;     // its number of choices
};

inline const AlgorithmSelector kAlgorithmSelectors[] = {
    {"QV-Cedar", 0, 52},
};

// The deliverable's selector, or null when it has none.
inline const AlgorithmSelector* algorithmSelectorOf(const char* name) {
    for (const AlgorithmSelector& s : kAlgorithmSelectors) {
        const char* a = s.name;
        const char* b = name;
        while (*a != '\0' && *a == *b) ++a, ++b;
        if (*a == *b) return &s;
    }
    return nullptr;
}

// The normalised value of choice k of the selector.
inline float selectorValue(const AlgorithmSelector& s, int32_t k) {
    return s.choices > 1 ? static_cast<float>(k) / static_cast<float>(s.choices - 1) : 0.0f;
}
