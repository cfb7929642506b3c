// Linked in front of each wasm test program's glue (cmake/wasm32-emscripten.cmake): the program's
// environment is Node's, so that getenv sees what CTest sets (MATTE_TEST_VECTOR_LEVEL). Emscripten's
// own environment holds only a few fixed names. (A program that never calls getenv has no ENV.)
Module["preRun"] = [function () {
  if (typeof ENV != "undefined") Object.assign(ENV, process.env);
}];
