// The system's random source, and the process's generator of predictable numbers.
#pragma once

#include <cstdint>
#include <span>

namespace xq::platform {

/// Ends the process if the system has none to give: going on would mean guessable keys.
void secure_random_bytes(std::span<std::uint8_t> out);

using random_source = std::uint32_t (*)();

/// Thread-safe, and seeded by the system until someone seeds it.
std::uint32_t pseudo_random();
void seed_pseudo_random(std::uint64_t seed);

/// Lets a test be the generator; null ends that.
void steer_pseudo_random(random_source source);

} // namespace xq::platform
