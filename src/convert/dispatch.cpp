// The one choice of kernel: the best that the processor runs among those
// built, made once, on the first call; tests, fuzzers and benchmarks may
// force another level.  The program itself never does.
#include <atomic>

#include "kernels.h"

namespace kwz {

namespace {

// The kernel of `level` when it is built, else null.
const Kernel* built(SimdLevel level) {
  switch (level) {
    case SIMD_PLAIN:
      return &plain::kernel;
#if defined(KWZ_SIMD_SSE2)
    case SIMD_SSE2:
      return &sse2::kernel;
#endif
#if defined(KWZ_SIMD_AVX2)
    case SIMD_AVX2:
      return &avx2::kernel;
#endif
#if defined(KWZ_SIMD_NEON)
    case SIMD_NEON:
      return &neon::kernel;
#endif
    default:
      return nullptr;
  }
}

// Whether the processor has what `level` needs.  SSE2 is part of x86-64 and
// NEON of AArch64; AVX2 is asked of the processor.
bool processor_has(SimdLevel level) {
  switch (level) {
#if defined(KWZ_SIMD_AVX2)
    case SIMD_AVX2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#endif
    default:
      return true;
  }
}

const Kernel* best() {
  const SimdLevel best_first[] = {SIMD_AVX2, SIMD_NEON, SIMD_SSE2};
  for (SimdLevel level : best_first) {
    if (simd_level_supported(level)) return built(level);
  }
  return &plain::kernel;
}

// Null until the first call chooses; an atomic pointer needs no guard from
// the C++ runtime, which the program otherwise does without.
std::atomic<const Kernel*> active{nullptr};

}  // namespace

const Kernel& active_kernel() {
  const Kernel* k = active.load(std::memory_order_relaxed);
  if (k == nullptr) {
    k = best();
    active.store(k, std::memory_order_relaxed);
  }
  return *k;
}

bool simd_level_supported(SimdLevel level) {
  return built(level) != nullptr && processor_has(level);
}

SimdLevel best_simd_level() { return best()->level; }

SimdLevel simd_level() { return active_kernel().level; }

bool force_simd_level(SimdLevel level) {
  if (!simd_level_supported(level)) return false;
  active.store(built(level), std::memory_order_relaxed);
  return true;
}

const char* simd_level_name(SimdLevel level) {
  switch (level) {
    case SIMD_PLAIN:
      return "plain";
    case SIMD_SSE2:
      return "sse2";
    case SIMD_AVX2:
      return "avx2";
    case SIMD_NEON:
      return "neon";
  }
  return "unknown";
}

}  // namespace kwz
