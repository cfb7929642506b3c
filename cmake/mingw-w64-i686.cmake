# Cross build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686). The posix-thread
# compilers are used because the in-memory services and the tests need std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MATTE_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
