// Every way a block of text crosses into a code page (platform/linux/text/codepage_blocks.h), and
// its name, for the tests, the benchmarks and the fuzzers to take each in turn on one processor.
#pragma once

#include <string>

#include "platform/linux/text/codepage_blocks.h"

constexpr BlockPath EveryBlockPath[] = {BlockPath::Words, BlockPath::ByteShuffles,
                                        BlockPath::WideVectors};

inline const char* BlockPathName(BlockPath path) {
  switch (path) {
    case BlockPath::Words:
      return "Words";
    case BlockPath::ByteShuffles:
      return "ByteShuffles";
    case BlockPath::WideVectors:
      return "WideVectors";
  }
  return "Unknown";
}

// Why this processor cannot take `path`, for a test or a benchmark that skips it; empty when it
// can.
inline std::string MissingBlockPath(BlockPath path) {
  if (path <= WidestBlockPath()) return "";
  return std::string("this processor has no ") + BlockPathName(path) + " way; its widest is " +
         BlockPathName(WidestBlockPath());
}
