// The C++ library's ways of failing, for a program built without exceptions.
//
// With -fno-exceptions the library's headers still report an impossible length or a failed
// allocation by calling these functions (and operator new), whose own definitions in libstdc++
// throw: linking those would bring in the whole unwinder and its diagnostics (fprintf, strerror),
// several times the size of the program. Defined here, they end the run as every run of the tool
// ends: at once, with exit code 0, printing nothing. Nothing is lost by it: the core allocates only
// while it reads its command line, environment and store, before the clipboard is opened or the
// store is written, so such a run leaves both as they were.
//
// Should the library ever call a function of this kind not defined here, the linker fails on the
// library's definitions of the others: the program never quietly takes the throwing ones back.

#include <cstddef>
#include <cstdlib>

#include "platform/services.h"

namespace std {

void __throw_length_error(const char*) { ExitProcess(0); }
void __throw_bad_alloc() { ExitProcess(0); }
void __throw_bad_array_new_length() { ExitProcess(0); }
void __throw_logic_error(const char*) { ExitProcess(0); }

}  // namespace std

void* operator new(std::size_t size) {
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  ExitProcess(0);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
