// A small, fully specified pseudo-random generator (xoshiro256**, seeded by
// splitmix64), so that generated weights are the same bytes on every
// platform and standard library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace yat::weights {

class Prng {
 public:
  explicit Prng(std::uint64_t seed) {
    for (std::uint64_t& word : state_) word = splitmix64(seed);
  }

  using State = std::array<std::uint64_t, 4>;
  static Prng fromState(const State& state) {
    Prng p(0);
    for (std::size_t i = 0; i < 4; ++i) p.state_[i] = state[i];
    return p;
  }
  State state() const { return {state_[0], state_[1], state_[2], state_[3]}; }

  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

  // Uniform in [0, 1), 53 bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // Uniform integer in [0, bound), bound > 0 (tiny bias is of no concern here).
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }

  // Roughly normal with mean 0 and deviation 1, from arithmetic alone
  // (Irwin-Hall of four uniforms), bounded by +-3.47.
  double gaussianLike() {
    const double sum = uniform() + uniform() + uniform() + uniform();
    return (sum - 2.0) * 1.7320508075688772;
  }

 private:
  static std::uint64_t splitmix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  std::uint64_t state_[4];
};

}  // namespace yat::weights
