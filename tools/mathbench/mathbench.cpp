// Times each function of dsp/maths.h against the C library's float function,
// natively, over a block of arguments in the range the audio paths use. Both
// run in the same kind of loop (out[i] = f(in[i])) so the compiler may inline
// and vectorise ours; the turns alternate and the median of several is shown.
//
//   qvmathbench [--rounds N]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/maths.h"

namespace {

// Every loop body walks all kBlock values, and nsPerValue divides the elapsed time by kPasses
// times kBlock.
constexpr std::size_t kBlock = 4096;
constexpr int kPasses = 200;  // per timed turn: 819200 values

// Each timed pass adds one output value here, so the compiler cannot drop the loops as unused;
// main reads the total before it returns.
float gSink = 0.0f;

template <typename F>
double nsPerValue(F f, const std::vector<float>& in, const std::vector<float>& in2, std::vector<float>& out) {
  const auto start = std::chrono::steady_clock::now();
  for (int p = 0; p < kPasses; ++p) {
    f(in.data(), in2.data(), out.data());
    // Each pass reads a different output element, p % kBlock; with 200 passes that covers indices
    // 0 to 199.
    gSink += out[static_cast<std::size_t>(p) % kBlock];
  }
  const auto stop = std::chrono::steady_clock::now();
  // The result is nanoseconds per value: for example, 1.6 ms over 200 passes of 4096 values gives
  // 1.6e6 / 819200, about 1.95 ns.
  return std::chrono::duration<double, std::nano>(stop - start).count() / (kPasses * double(kBlock));
}

// The unary loop ignores the second input, so unary and binary loops share one signature and bench
// can take either.
#define UNARY_LOOP(fn) [](const float* a, const float*, float* o) { for (std::size_t i = 0; i < kBlock; ++i) o[i] = fn(a[i]); }
#define BINARY_LOOP(fn) [](const float* a, const float* b, float* o) { for (std::size_t i = 0; i < kBlock; ++i) o[i] = fn(a[i], b[i]); }

// The vector is taken by value, so sorting leaves the caller's copy alone; for an even count this
// returns the upper middle element (4 values give index 2); main keeps rounds at 1 or more, so it
// is never empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename Ours, typename Lib>
void bench(const char* name, float lo, float hi, Ours ours, Lib lib, int rounds, float lo2 = 0.0f, float hi2 = 0.0f) {
  // A fixed seed gives the same arguments to ours and the library on every run.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> d(lo, hi), d2(lo2, hi2);
  std::vector<float> in(kBlock), in2(kBlock), out(kBlock);
  for (auto& v : in) v = d(rng);
  for (auto& v : in2) v = d2(rng);
  std::vector<double> a, b, ratio;
  // These two warm-up timings are thrown away.
  nsPerValue(ours, in, in2, out);  // warm up
  nsPerValue(lib, in, in2, out);
  // Each round times ours and then the library back to back, so slow drift affects both sides
  // alike.
  for (int r = 0; r < rounds; ++r) {
    const double tOurs = nsPerValue(ours, in, in2, out);
    const double tLib = nsPerValue(lib, in, in2, out);
    a.push_back(tOurs);
    b.push_back(tLib);
    // The ratio is taken per round, so its median and range are not the quotient of the two
    // medians.
    ratio.push_back(tOurs / tLib);
  }
  std::sort(ratio.begin(), ratio.end());
  // The padding width is 14 minus the length of the "lo, hi" text, which keeps the columns
  // aligned; "-30, 10" is 7 characters, so 7 spaces follow it.
  std::printf("%-6s [%g, %g]%*s  ours %6.2f ns  C library %6.2f ns  ratio %.2f (%.2f..%.2f)\n", name, lo, hi,
              std::max(0, 14 - static_cast<int>(std::snprintf(nullptr, 0, "%g, %g", lo, hi))), "", median(a),
              median(b), median(ratio), ratio.front(), ratio.back());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  for (int i = 1; i < argc; ++i) {
    // A non-numeric count makes atoi return 0, which is raised to 1; any other argument, or a
    // trailing --rounds, prints the usage and exits with 2.
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
      return 2;
    }
  }
  std::printf("ns per value, median of %d alternating turns (ratio ours / C library: median, range)\n", rounds);
  bench("exp2", -30.0f, 10.0f, UNARY_LOOP(dsp::exp2), UNARY_LOOP(::exp2f), rounds);
  bench("exp", -20.0f, 10.0f, UNARY_LOOP(dsp::exp), UNARY_LOOP(::expf), rounds);
  bench("expm1", -5.0f, 5.0f, UNARY_LOOP(dsp::expm1), UNARY_LOOP(::expm1f), rounds);
  bench("log", 1e-6f, 10.0f, UNARY_LOOP(dsp::log), UNARY_LOOP(::logf), rounds);
  bench("log2", 1e-6f, 10.0f, UNARY_LOOP(dsp::log2), UNARY_LOOP(::log2f), rounds);
  bench("log10", 1e-6f, 10.0f, UNARY_LOOP(dsp::log10), UNARY_LOOP(::log10f), rounds);
  bench("log1p", -0.9f, 10.0f, UNARY_LOOP(dsp::log1p), UNARY_LOOP(::log1pf), rounds);
  bench("tanh", -5.0f, 5.0f, UNARY_LOOP(dsp::tanh), UNARY_LOOP(::tanhf), rounds);
  bench("atan", -10.0f, 10.0f, UNARY_LOOP(dsp::atan), UNARY_LOOP(::atanf), rounds);
  bench("sin", -7.0f, 7.0f, UNARY_LOOP(dsp::sin), UNARY_LOOP(::sinf), rounds);
  bench("cos", -7.0f, 7.0f, UNARY_LOOP(dsp::cos), UNARY_LOOP(::cosf), rounds);
  bench("tan", -1.5f, 1.5f, UNARY_LOOP(dsp::tan), UNARY_LOOP(::tanf), rounds);
  // For pow, bases come from [1e-4, 10] and exponents from [-4, 4].
  bench("pow", 1e-4f, 10.0f, BINARY_LOOP(dsp::pow), BINARY_LOOP(::powf), rounds, -4.0f, 4.0f);
  return gSink == 12345.0f ? 1 : 0;  // keeps the results alive
}
