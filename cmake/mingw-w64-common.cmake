# Shared part of the MinGW-w64 toolchain files; MATTE_MINGW_TRIPLET names the target.
set(CMAKE_C_COMPILER ${MATTE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MATTE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MATTE_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${MATTE_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${MATTE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The DLLs and test programs carry their own copy of the GCC, C++ and thread runtimes, so that
# neither a Windows host nor Wine needs libgcc_s, libstdc++ or libwinpthread DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

# Test programs run under Wine on the build machine.
find_program(MATTE_WINE wine)
if(MATTE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MATTE_WINE})
endif()
