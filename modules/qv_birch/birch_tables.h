// The channel strip's equaliser correction tables (birch_tables.cpp, written
// by gen_birch_tables.py) and their axes.
#pragma once

namespace birch {

// A band's positions: 14 fine nodes evenly spaced in ln f over the band's
// range (the frequency rows), 5 coarse ln f nodes (the gain and Q tables).
struct BandNodes {
    float fine[14];
    float coarse[5];
};

// LF and HF shapes: frequency factors for small gains (up to 6 dB) and large
// gains (from 15 dB); gain factor G and Q by coarse node x 3 + gain node.
struct TableShape {
    float lowRow[14];
    float highRow[14];
    float gain[15];
    float q[15];
};

// LM and HM: as TableShape, with grids by 9 x coarse node + 3 x Q node + gain
// node, the Q grid a factor on the port's Q.
struct GridShape {
    float lowRow[14];
    float highRow[14];
    float gain[45];
    float q[45];
};

extern const BandNodes kLFNodes, kLMNodes, kHMNodes, kHFNodes;
extern const TableShape kLfBellShape, kLfShelfShape, kHfBellShape, kHfShelfShape;
extern const GridShape kLmShape, kHmShape;

// Gain nodes 3, 9, 15 dB; Q nodes ln 0.5, ln 1.5, ln 3.
inline constexpr float kGainNodes[3] = {3.0f, 9.0f, 15.0f};
inline constexpr float kQNodes[3] = {-0.69315f, 0.40547f, 1.09861f};

}  // namespace birch

namespace birch {

// High-pass corner correction: factors over ln(HP) (20.5 to 350 Hz), held at
// the end factors outside.
inline constexpr float kHpNodes[9] = {3.02042f, 3.97594f, 4.46245f, 4.78749f, 5.15502f,
                                      5.45233f, 5.70378f, 5.78383f, 5.85793f};
inline constexpr float kHpFactors[9] = {1.52947f, 0.97453f, 0.89168f, 0.92727f, 0.87475f,
                                        0.82233f, 0.78814f, 0.86416f, 1.097f};
// Low-pass corner correction over ln(LP) (3 to 15 kHz).
inline constexpr float kLpNodes[10] = {8.00637f, 8.08641f, 8.16052f, 8.25062f, 8.37332f,
                                       8.51719f, 8.85367f, 9.14099f, 9.39266f, 9.61581f};
inline constexpr float kLpFactors[10] = {1.05313f, 1.03012f, 1.07374f, 1.11703f, 1.14915f,
                                         1.18859f, 1.05312f, 1.03942f, 1.18305f, 1.15478f};

// Compressor by ln(ratio) at ratios 1, 1.5, 2, 4, 10, 20: slope, soft-knee
// width (dB) and threshold offset (dB).
inline constexpr float kRatioNodes[6] = {0.0f, 0.40547f, 0.69315f, 1.38629f, 2.30259f, 2.99573f};
inline constexpr float kCompSlope[6] = {0.0f, 0.1497f, 0.4518f, 0.5968f, 0.7231f, 0.8818f};
inline constexpr float kCompKnee[6] = {52.8764f, 52.8764f, 43.1659f, 24.9246f, 22.6494f, 20.5601f};
inline constexpr float kCompOffset[6] = {13.0582f, 13.0582f, 0.737f, -9.8298f, -11.6094f, -13.2448f};

// Gate open threshold (dB) by Gate Thresh; release and hold (ms) by
// ln(Gate Release) at 100, 400, 1000 and 4000 ms.
inline constexpr float kGateThreshNodes[5] = {-30.0f, -20.0f, -10.0f, 0.0f, 10.0f};
inline constexpr float kGateOpen[5] = {-57.0f, -42.0f, -32.0f, -23.0f, -10.0f};
inline constexpr float kGateReleaseNodes[4] = {4.60517f, 5.99146f, 6.90776f, 8.29405f};
inline constexpr float kGateReleaseMs[4] = {181.43346f, 301.77176f, 481.52615f, 1894.6385f};
inline constexpr float kGateHoldMs[4] = {15.90183f, 28.47708f, 41.75283f, 197.37958f};

// Where u lies among ascending nodes: interval i and fraction t. At or below
// the first node i = 0, t = 0; at or above the last i = n - 2, t = 1; a node
// equal to u closes the interval that ends at it.
struct Position {
    int i;
    float t;
};
inline Position locate(const float* nodes, int n, float u) {
    if (!(u > nodes[0])) return {0, 0.0f};
    if (u >= nodes[n - 1]) return {n - 2, 1.0f};
    int i = 0;
    while (u > nodes[i + 1]) ++i;
    return {i, (u - nodes[i]) / (nodes[i + 1] - nodes[i])};
}

inline float lerp(float a, float b, float t) { return a + (b - a) * t; }

// A table sampled at a position: linear between the interval's two values.
inline float sample(const float* values, Position p) { return lerp(values[p.i], values[p.i + 1], p.t); }

}  // namespace birch
