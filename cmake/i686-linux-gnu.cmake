# Cross build for 32-bit x86 Linux (package g++-i686-linux-gnu), run through qemu-i386 (package
# qemu-user) with the 32-bit C library as its root: no 32-bit kernel support or binfmt entry needed.
# It builds the portable core and its unit tests at 32-bit widths (the preset unit-x86).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TAVCLIP_I686_ROOT /usr/i686-linux-gnu)
find_program(CMAKE_C_COMPILER NAMES i686-linux-gnu-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES i686-linux-gnu-g++ REQUIRED)
find_program(TAVCLIP_QEMU_I386 NAMES qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVCLIP_QEMU_I386} -L ${TAVCLIP_I686_ROOT})
set(CMAKE_FIND_ROOT_PATH ${TAVCLIP_I686_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
