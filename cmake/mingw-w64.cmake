# What both Windows toolchains share; the file for each processor sets TAVCLIP_MINGW_PREFIX (the
# compilers' prefix) and TAVCLIP_WINDOWS_VERSION (the oldest Windows the program loads on, as
# major;minor) and then includes this one.
set(CMAKE_SYSTEM_NAME Windows)
# Only the win32 thread model (Debian's -win32 compilers): the posix one links the POSIX-thread
# runtime statically, which imports services Windows XP lacks (GetTickCount64 among them).
find_program(CMAKE_C_COMPILER NAMES ${TAVCLIP_MINGW_PREFIX}-gcc-win32 REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TAVCLIP_MINGW_PREFIX}-g++-win32 REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TAVCLIP_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TAVCLIP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The subsystem version names the oldest Windows whose loader takes the program (an older one
# refuses it as "not a valid Win32 application"): set here, not left to the linker's default, which
# changes with the linker's version and the processor.
list(GET TAVCLIP_WINDOWS_VERSION 0 TAVCLIP_WINDOWS_MAJOR)
list(GET TAVCLIP_WINDOWS_VERSION 1 TAVCLIP_WINDOWS_MINOR)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--major-subsystem-version,${TAVCLIP_WINDOWS_MAJOR}")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT ",--minor-subsystem-version,${TAVCLIP_WINDOWS_MINOR}")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT ",--major-os-version,${TAVCLIP_WINDOWS_MAJOR}")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT ",--minor-os-version,${TAVCLIP_WINDOWS_MINOR}")
