// The drive's curve table, made by gen_olive_curve_table.py.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kOliveCurvePoints = 129;
inline constexpr std::size_t kOliveRecord = 2 * kOliveCurvePoints;  // odd curve, then even curve
// Strides in values.
inline constexpr std::size_t kOliveHeadroomStride = kOliveRecord;
inline constexpr std::size_t kOliveDepthStride = 2 * kOliveHeadroomStride;
inline constexpr std::size_t kOliveShapeStride = 3 * kOliveDepthStride;
inline constexpr std::size_t kOliveDriveStride = 3 * kOliveShapeStride;
inline constexpr std::size_t kOliveTableSize = 7 * kOliveDriveStride;  // 32,508
inline constexpr float kOliveTableScale = 12000.0f;                    // the raw value of 1.0

extern const int16_t OliveCurveTable[kOliveTableSize];
