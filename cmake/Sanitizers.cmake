# Instrumented builds, chosen with MATTE_SANITIZE:
#   address  AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, any finding fatal
#   thread   ThreadSanitizer
#   fuzzer   libFuzzer instrumentation with ASan and UBSan (clang only); the fuzz targets link
#            the libFuzzer driver themselves
# Every target of the build is instrumented alike, the library objects, the services and the tests,
# so that a fault is caught on whichever side of an interface it happens.
set(MATTE_SANITIZE "" CACHE STRING "Instrumented build: address, thread, fuzzer or empty")
set_property(CACHE MATTE_SANITIZE PROPERTY STRINGS "" address thread fuzzer)

# Prepended to an LD_PRELOAD list: an instrumented program needs its sanitizer runtime loaded before
# any preloaded library.
set(MATTE_PRELOAD_PREFIX "")

if(MATTE_SANITIZE STREQUAL "address")
  set(flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${flags} -g)
  # GCC's flow analysis sees through the instrumentation poorly and warns about standard headers.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(${flags})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${runtime}" AND EXISTS "${runtime}")
    set(MATTE_PRELOAD_PREFIX "${runtime}:")
  endif()
elseif(MATTE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -g)
  add_link_options(-fsanitize=thread)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so
                  OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${runtime}" AND EXISTS "${runtime}")
    set(MATTE_PRELOAD_PREFIX "${runtime}:")
  endif()
elseif(MATTE_SANITIZE STREQUAL "fuzzer")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MATTE_SANITIZE=fuzzer needs clang (libFuzzer)")
  endif()
  set(flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
            -fno-omit-frame-pointer)
  add_compile_options(${flags} -g)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT MATTE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "unknown MATTE_SANITIZE value '${MATTE_SANITIZE}'")
endif()
