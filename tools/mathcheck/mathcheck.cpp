// Checks every function of dsp/maths.h over every float argument (pow over
// every x for a set of exponents and over random pairs) against the C
// library in double precision, and prints the largest error per function.
// Native only; runs on several threads.
//
//   qvmathcheck [--threads N] [--only NAME] [--pow-pairs N]
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "maths_cases.h"

namespace {

struct Stats {
  double maxError = 0.0;  // against the exact value, in float units
  float worstX = 0.0f, worstY = 0.0f;
  std::uint64_t failures = 0;  // special values that differ, or errors above 1.5 units
  float firstFailureX = 0.0f, firstFailureY = 0.0f;
  std::uint64_t count = 0;

  void add(double err, float x, float y) {
    ++count;
    if (err > maxError) {
      maxError = err;
      worstX = x;
      worstY = y;
    }
    // 1.5 units from the exact value is 2 units from the correctly rounded one.
    if (err > 1.5) fail(x, y);
  }
  void fail(float x, float y) {
    if (failures++ == 0) {
      firstFailureX = x;
      firstFailureY = y;
    }
  }
  void merge(const Stats& o) {
    if (o.maxError > maxError) {
      maxError = o.maxError;
      worstX = o.worstX;
      worstY = o.worstY;
    }
    if (o.failures != 0 && failures == 0) {
      firstFailureX = o.firstFailureX;
      firstFailureY = o.firstFailureY;
    }
    failures += o.failures;
    count += o.count;
  }
};

template <typename Body>
Stats parallel(unsigned threads, std::uint64_t total, Body body) {
  std::vector<Stats> parts(threads);
  std::vector<std::thread> pool;
  std::atomic<std::uint64_t> next{0};
  constexpr std::uint64_t kChunk = 1u << 20;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (;;) {
        const std::uint64_t begin = next.fetch_add(kChunk);
        if (begin >= total) break;
        const std::uint64_t end = std::min(total, begin + kChunk);
        for (std::uint64_t i = begin; i < end; ++i) body(i, parts[t]);
      }
    });
  }
  for (auto& th : pool) th.join();
  Stats all;
  for (const auto& p : parts) all.merge(p);
  return all;
}

// The result the functions define beyond dsp::kTrigRange.
float trigBeyond(const char* name, float x) {
  if (std::isinf(x)) return std::numeric_limits<float>::quiet_NaN();
  if (std::strcmp(name, "cos") == 0) return 1.0f;
  return std::copysign(0.0f, x);
}

bool sameBitsOrBothNaN(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

Stats checkUnary(const mathcheck::UnaryCase& c, unsigned threads) {
  return parallel(threads, std::uint64_t{1} << 32, [&](std::uint64_t i, Stats& s) {
    const float x = std::bit_cast<float>(static_cast<std::uint32_t>(i));
    const float got = c.ours(x);
    if (std::isnan(x)) {  // a NaN argument comes back unchanged
      if (std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(x)) s.fail(x, 0.0f);
      return;
    }
    if (c.trig && !(std::fabs(x) <= dsp::kTrigRange)) {
      if (!sameBitsOrBothNaN(got, trigBeyond(c.name, x))) s.fail(x, 0.0f);
      return;
    }
    s.add(mathcheck::ulpError(got, c.reference(x)), x, 0.0f);
  });
}

void checkPowPoint(float x, float y, Stats& s) {
  s.add(mathcheck::ulpError(dsp::pow(x, y), std::pow(static_cast<double>(x), static_cast<double>(y))), x, y);
}

Stats checkPow(unsigned threads, std::uint64_t pairs) {
  Stats all;
  // Every x for exponents the audio paths use (squares, roots, reciprocals,
  // decibel conversions) and some that reach overflow and underflow.
  const float ys[] = {2.0f, 0.5f, -1.0f, 3.0f, 1.0f / 3.0f, -2.5f, 0.05f, 7.25f, -37.75f, 123.456f};
  for (float y : ys) {
    Stats s = parallel(threads, std::uint64_t{1} << 32, [&](std::uint64_t i, Stats& st) {
      const float x = std::bit_cast<float>(static_cast<std::uint32_t>(i));
      if (!std::isnan(x)) checkPowPoint(x, y, st);
    });
    std::printf("  pow(x, %g) over every x: max %.4f units%s\n", y, s.maxError, s.failures ? "  FAILURES" : "");
    all.merge(s);
  }
  // Random pairs: random bit patterns for x, and y spread so that
  // y log2|x| covers the float range and beyond.
  Stats s = parallel(threads, pairs, [&](std::uint64_t i, Stats& st) {
    std::mt19937_64 rng(i * 0x9e3779b97f4a7c15ull + 1);
    const float x = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    const double lg = std::log2(std::fabs(static_cast<double>(x)));
    const double target = std::uniform_real_distribution<double>(-170.0, 140.0)(rng);
    float y = lg != 0.0 && std::isfinite(lg) ? static_cast<float>(target / lg)
                                             : std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if ((rng() & 7) == 0) y = static_cast<float>(static_cast<int>(rng() % 41) - 20);  // integers: signs
    if (!std::isnan(x) && !std::isnan(y)) checkPowPoint(x, y, st);
  });
  std::printf("  pow over %llu random pairs: max %.4f units%s\n", static_cast<unsigned long long>(pairs), s.maxError,
              s.failures ? "  FAILURES" : "");
  all.merge(s);
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 4;
  std::string only;
  std::uint64_t powPairs = std::uint64_t{1} << 30;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) threads = static_cast<unsigned>(std::atoi(argv[++i]));
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--pow-pairs" && i + 1 < argc) powPairs = std::strtoull(argv[++i], nullptr, 10);
    else {
      std::fprintf(stderr, "usage: %s [--threads N] [--only NAME] [--pow-pairs N]\n", argv[0]);
      return 2;
    }
  }
  if (threads == 0) threads = 1;
  bool ok = true;
  auto report = [&](const char* name, const Stats& s) {
    std::printf("%-6s %12llu args  max error %.4f units at x=%a y=%a  %s\n", name,
                static_cast<unsigned long long>(s.count), s.maxError, s.worstX, s.worstY,
                s.failures ? "FAIL" : "ok");
    if (s.failures) {
      std::printf("       %llu failures, first at x=%a (%.9g) y=%a\n", static_cast<unsigned long long>(s.failures),
                  s.firstFailureX, s.firstFailureX, s.firstFailureY);
      ok = false;
    }
    std::fflush(stdout);
  };
  for (const auto& c : mathcheck::kUnaryCases) {
    if (!only.empty() && only != c.name) continue;
    report(c.name, checkUnary(c, threads));
  }
  if (only.empty() || only == "pow") report("pow", checkPow(threads, powPairs));
  std::printf("%s\n", ok ? "every function within 1.5 units of the exact value (2 of the correctly rounded one)"
                         : "FAILED");
  return ok ? 0 : 1;
}
