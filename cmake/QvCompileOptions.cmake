# Flags shared by every target. Floating point must compute the same on aarch64
# and armhf: no contraction into fused multiply-adds, no fast-math.
add_compile_options(
  -ffp-contract=off
  -fno-fast-math
  -fvisibility=hidden
  -fvisibility-inlines-hidden
  -ffunction-sections
  -fdata-sections
  -Wall -Wextra -Wno-unused-parameter
)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv7)")
  # VFP only: NEON flushes denormals on its own and would make armhf differ.
  add_compile_options(-mfpu=vfpv3-d16 -mfloat-abi=hard)
endif()

if(QV_SANITIZE)
  add_compile_options(-fsanitize=${QV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QV_SANITIZE})
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)")
  set(QV_TARGET_ARCH aarch64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv7)")
  set(QV_TARGET_ARCH armhf)
else()
  set(QV_TARGET_ARCH native)
endif()
