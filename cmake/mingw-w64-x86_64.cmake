# Cross build of kwz.exe for 64-bit Windows with Debian's mingw-w64
# (g++-mingw-w64-x86-64), the compilers of its posix thread model:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Every program is linked -static, so that it needs no DLL beside it: a test
# binary that cannot load its runtime under wine lists no test and fails
# nothing.  The tests run under wine (CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KWZ_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KWZ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KWZ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KWZ_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KWZ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Under address space randomization a wine process now and then fails to
# start ("failed to map the shared user data", one in some thousands): the
# tests run wine with it off, as do the processes wine starts in turn.
find_program(KWZ_WINE wine)
find_program(KWZ_SETARCH setarch)
if(KWZ_WINE AND KWZ_SETARCH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KWZ_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R ${KWZ_WINE})
elseif(KWZ_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KWZ_WINE})
endif()
