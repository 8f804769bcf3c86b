#pragma once
// The random engine for identifiers and filler that need no cryptographic strength but must not
// repeat between runs.

#include <random>

namespace core {

// A standard MT19937 engine whose whole state (624 words) comes from the system's random
// device. Throws what std::random_device throws when the system has no random source.
std::mt19937 MakeRandomEngine();

}  // namespace core
