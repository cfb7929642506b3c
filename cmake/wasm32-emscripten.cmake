# WebAssembly (wasm32) with Debian's Emscripten (package emscripten, 3.1.6). The library and the
# in-memory services are static libraries here (WebAssembly has no shared libraries to load),
# linked into each test program, which runs on the build machine under Node
# (CMAKE_CROSSCOMPILING_EMULATOR).
# MATTE_WASM_SIMD128 (ON in preset wasm, OFF in wasm-baseline) adds the SIMD128 vector level
# (platform/cpu.h says why there are two builds).
set(EMSCRIPTEN_SYSTEM_PROCESSOR wasm32)  # Emscripten's own file would say x86, which it is not
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# emcc runs Node on its own JavaScript optimizer, which needs Debian's acorn module (node-acorn, in
# /usr/share/nodejs); a node that is not Debian's own (a newer one installed from elsewhere) looks
# there only when told so. Configure-time checks inherit the variable from here, and each link
# step (the only step that runs the optimizer) is started with it.
set(MATTE_EMSCRIPTEN_NODE_PATH /usr/share/nodejs)
set(ENV{NODE_PATH} ${MATTE_EMSCRIPTEN_NODE_PATH})
set(CMAKE_C_LINKER_LAUNCHER env NODE_PATH=${MATTE_EMSCRIPTEN_NODE_PATH})
set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=${MATTE_EMSCRIPTEN_NODE_PATH})

find_program(MATTE_NODE node REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MATTE_NODE})

# The services and GoogleTest catch exceptions (a failed allocation is a failure the services
# report); Emscripten's default turns every throw into an abort. The library itself is compiled
# with -fno-exceptions whatever this says.
set(CMAKE_CXX_FLAGS_INIT "-fexceptions")

# Every program of this build is a test program run by Node:
#  - ENVIRONMENT=node and WASM_ASYNC_COMPILATION=0: the default glue of 3.1.6 instantiates the
#    module through fetch() wherever fetch exists, and Node 20's fetch takes no file path ("Failed
#    to parse URL"); the Node-only glue reads the .wasm with the file system, synchronously.
#  - EXIT_RUNTIME: main's return value becomes the exit status, after the output is flushed.
#  - ALLOW_MEMORY_GROWTH up to 2 GB: the tests' largest buffers, and allocations that fail when
#    the memory cannot grow further (a null pointer, not an abort).
#  - the pre-js file hands Node's environment to the program's getenv (MATTE_TEST_VECTOR_LEVEL).
set(MATTE_WASM_NODE_PRE_JS ${CMAKE_CURRENT_LIST_DIR}/wasm-node-environment.js)
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-fexceptions -sENVIRONMENT=node -sWASM_ASYNC_COMPILATION=0 -sEXIT_RUNTIME=1 \
-sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2147483648 --pre-js ${MATTE_WASM_NODE_PRE_JS}")
