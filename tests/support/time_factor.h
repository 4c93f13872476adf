// How long the tests' own waits last. Under emulation (the test VM) everything takes several times
// as long, and TAVCLIP_TIME_FACTOR says how many; the program's own bounds never scale.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>

// `seconds` as long as they take on this machine: TAVCLIP_TIME_FACTOR times as long where it is
// set.
inline std::chrono::seconds ScaledSeconds(int seconds) {
  const char* factor = std::getenv("TAVCLIP_TIME_FACTOR");
  return std::chrono::seconds(seconds * (factor ? std::max(1, std::atoi(factor)) : 1));
}
