#!/usr/bin/env bash
# The installed matte as a user meets it. Each mode is one CTest test (see CMakeLists.txt):
#   install BUILD PREFIX MOVED      cmake --install to PREFIX, and a copy of it at MOVED
#   files PREFIX LIBDIR VERSION CONFIG [PYTHON_FILE...]  the installed files are exactly the
#                                   expected ones (with the Python package's, when it is built)
#   paths SOURCE BUILD PREFIX LIBDIR    nothing installed names the source or build tree; sonames
#                                       and RUNPATHs as a relocatable tree needs them
#   tool MOVED                      the moved copy's tool runs the demo on its own samples
#   find_package SOURCE MOVED WORK  examples/ built as a project of its own against the moved copy;
#                                   the next major version is refused
#   pkg_config SOURCE PREFIX LIBDIR WORK  examples/host.c built with pkg-config --cflags --libs,
#                                   run with LD_LIBRARY_PATH, and built and run by the README's
#                                   commands (its run path)
#   add_subdirectory SOURCE WORK    a project that adds matte and examples/ with add_subdirectory
#   build_tree SOURCE BUILD WORK    examples/host.c linked against the build tree and run by the
#                                   README's commands
set -euo pipefail
mode=$1
shift
fail() { echo "FAIL: $*" >&2; exit 1; }
expected_host_output=$'MaskOp: 1, destination pixel 200\nMaskAddEx: 0, report: function 3, detail 1'
check_host() { # PROGRAM [ENV...]
  local output
  output=$(env "${@:2}" "$1") || fail "$1 exited with $?: $output"
  [[ $output == "$expected_host_output" ]] || fail "$1 printed: $output"
  echo "$1: $output"
}

# The README's ```sh block holding WORDS, as a script.
readme_block() { # SOURCE WORDS
  awk -v words="$2" '
    /^```sh$/ { block = ""; inside = 1; next }
    /^```$/ && inside { if (index(block, words)) { printf "%s", block; exit } inside = 0; next }
    inside { block = block $0 "\n" }' "$1/README.md"
}

# Runs the README's block holding WORDS in WORK, which gets links to the repository's examples/
# and include/ (the block runs from the repository's root), with "P/lib/x86_64-linux-gnu/" read as PREFIX/LIBDIR/
# and without LD_LIBRARY_PATH; the block's last command runs the host it built.
run_readme_block() { # SOURCE WORDS WORK [PREFIX LIBDIR]
  local script output
  script=$(readme_block "$1" "$2")
  [[ -n $script ]] || fail "README.md has no sh block holding '$2'"
  [[ $# -lt 5 ]] || script=${script//P\/lib\/x86_64-linux-gnu\//$4/$5/}
  ln -sfn "$1/examples" "$3/examples"
  ln -sfn "$1/include" "$3/include"
  output=$(cd "$3" && env -u LD_LIBRARY_PATH bash -euo pipefail -c "$script") ||
    fail "the README's block failed: $script"
  [[ $output == "$expected_host_output" ]] || fail "the README's block printed: $output"
  echo "README.md's block: $output"
}

case $mode in
  pip)
    # The README's pip commands, run as written in a copy of the repository's files (pip builds in
    # build/pip of the tree it installs): the module in a virtual environment, and pip show's
    # licence, author and home page.
    source=$1 work=$2
    rm -rf "$work"
    mkdir -p "$work/tree"
    (cd "$source" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf - 2>/dev/null) |
      tar -xf - -C "$work/tree"
    script=$(readme_block "$source" "pip install")
    [[ -n $script ]] || fail "README.md has no sh block holding 'pip install'"
    output=$(cd "$work/tree" && env -u PYTHONPATH CMAKE_BUILD_PARALLEL_LEVEL=4 bash -euo pipefail -c "$script" 2>&1) ||
      fail "the README's pip block failed: $output"
    version=$(sed -n 's/^project(matte VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
    [[ $(tail -n 1 <<<"$output") == "$version" ]] || fail "the README's pip block printed: $output"
    shown=$(cd "$work/tree" && env/bin/python -m pip show matte)
    for field in "License: MIT" "Author: the matte authors" "Home-page: https://"; do
      grep -q "^$field" <<<"$shown" || fail "pip show matte has no '$field': $shown"
    done
    echo "README.md's pip block: matte $version in a virtual environment; pip show: licence, author, home page"
    rm -rf "$work"
    ;;

  install)
    build=$1 prefix=$2 moved=$3
    rm -rf "$prefix" "$moved"
    cmake --install "$build" --prefix "$prefix"
    cp -a "$prefix" "$moved"
    ;;

  files)
    prefix=$1 libdir=$2 version=$3 config=$4
    shift 4 # the rest: the Python package's files, when the module is built
    expected=(
      bin/matte
      include/matte/buffer_service.h include/matte/error_service.h include/matte/exports.h
      include/matte/matte.h
      include/matte/memory_services.h
      "$libdir/cmake/matte/matteConfig.cmake" "$libdir/cmake/matte/matteConfigVersion.cmake"
      "$libdir/cmake/matte/matteTargets.cmake" "$libdir/cmake/matte/matteTargets-$config.cmake"
      "$libdir/libmatte.so" "$libdir/libmatte.so.0" "$libdir/libmatte.so.$version"
      "$libdir/libmatte_services.so" "$libdir/libmatte_services.so.0"
      "$libdir/libmatte_services.so.$version"
      "$libdir/pkgconfig/matte-services.pc" "$libdir/pkgconfig/matte.pc"
      share/bash-completion/completions/matte
      share/doc/matte/LICENSE
      share/man/man1/matte.1.gz
      share/matte/samples/SOURCES.md share/matte/samples/astronaut.png
      share/matte/samples/chelsea.png share/matte/samples/coffee.png share/matte/samples/fade.txt
      share/matte/samples/heat.txt share/matte/samples/horse.png share/matte/samples/levels8.txt
      share/matte/samples/palette8.txt
      "$@"
    )
    diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort) ||
      fail "installed files differ from the expected list (< expected, > installed)"
    for link in libmatte.so libmatte_services.so; do
      [[ $(readlink "$prefix/$libdir/$link") == "$link.0" ]] || fail "$link does not point at $link.0"
      [[ $(readlink "$prefix/$libdir/$link.0") == "$link.$version" ]] ||
        fail "$link.0 does not point at $link.$version"
    done
    ;;

  paths)
    source=$1 build=$2 prefix=$3 libdir=$4
    if hits=$(grep -rlaF -e "$source" -e "$build" "$prefix"); then
      fail "installed files name the source or build tree: $hits"
    fi
    for library in libmatte libmatte_services; do
      dynamic=$(readelf -d "$prefix/$libdir/$library.so.0")
      grep -q "Library soname: \[$library.so.0\]" <<<"$dynamic" || fail "$library has no soname $library.so.0"
      ! grep -qE 'RPATH|RUNPATH' <<<"$dynamic" || fail "$library carries a run path"
    done
    runpath=$(readelf -d "$prefix/bin/matte" | sed -n 's/.*Library runpath: \[\(.*\)\]/\1/p')
    [[ $runpath == "\$ORIGIN/../$libdir" ]] || fail "bin/matte's RUNPATH is '$runpath'"
    echo "no path of $source or $build under $prefix; sonames and RUNPATH \$ORIGIN/../$libdir"
    ;;

  tool)
    moved=$1
    "$moved/bin/matte" --version
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
    (cd / && env -u LD_LIBRARY_PATH "$moved/bin/matte" demo --out "$out") >/dev/null
    count=$(find "$out" -name '*.png' | wc -l)
    ((count >= 10)) || fail "the demo wrote $count PNG files"
    echo "the moved tool's demo wrote $count PNG files"
    ;;

  find_package)
    source=$1 moved=$2 work=$3
    rm -rf "$work"
    cmake -S "$source/examples" -B "$work" -DCMAKE_PREFIX_PATH="$moved" >/dev/null
    cmake --build "$work" >/dev/null
    check_host "$work/matte_example_host"
    # Same-major compatibility: a request for the next major version is refused.
    mkdir -p "$work/next-major"
    printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(next_major C)' \
      "find_package(matte $(($(sed -n 's/^#define MATTE_VERSION_MAJOR //p' "$moved/include/matte/matte.h") + 1)).0 CONFIG REQUIRED)" \
      >"$work/next-major/CMakeLists.txt"
    if cmake -S "$work/next-major" -B "$work/next-major/build" -DCMAKE_PREFIX_PATH="$moved" >/dev/null 2>&1; then
      fail "find_package accepted a request for the next major version"
    fi
    ;;

  pkg_config)
    source=$1 prefix=$2 libdir=$3 work=$4
    rm -rf "$work" && mkdir -p "$work"
    export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
    [[ $(pkg-config --modversion matte) == "$(pkg-config --modversion matte-services)" ]] ||
      fail "the two .pc files disagree on the version"
    cc -std=c11 -Wall -Wextra -Werror -o "$work/host" "$source/examples/host.c" \
      $(pkg-config --cflags --libs matte matte-services)
    check_host "$work/host" LD_LIBRARY_PATH="$prefix/$libdir"
    # The README's command: the run path instead of LD_LIBRARY_PATH.
    unset PKG_CONFIG_PATH
    mkdir -p "$work/readme"
    run_readme_block "$source" 'pkg-config --cflags --libs matte matte-services' "$work/readme" \
      "$prefix" "$libdir"
    ;;

  add_subdirectory)
    source=$1 work=$2
    rm -rf "$work" && mkdir -p "$work/project"
    cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(vendoring C CXX)
add_subdirectory("$source" matte)
add_subdirectory("$source/examples" example)
CMAKE
    cmake -S "$work/project" -B "$work/build" >/dev/null
    cache=$(cmake -L -N "$work/build")
    grep -qx 'CMAKE_BUILD_TYPE:STRING=' <<<"$cache" || fail "matte set the parent's build type"
    grep -qx 'MATTE_BUILD_TESTS:STRING=OFF' <<<"$cache" || fail "matte's tests are on in the parent"
    [[ ! -e $work/build/matte/tests ]] || fail "matte added its tests to the parent"
    cmake --build "$work/build" -j 4 >/dev/null
    [[ ! -e $work/build/matte/tools/matte ]] || fail "matte built its tool in the parent"
    check_host "$work/build/example/matte_example_host"
    ;;

  build_tree)
    source=$1 build=$2 work=$3
    rm -rf "$work" && mkdir -p "$work"
    # The README's command names build/release from the repository's root: a link to this build.
    mkdir -p "$work/build"
    ln -s "$build" "$work/build/release"
    run_readme_block "$source" '-Lbuild/release' "$work"
    ;;

  *)
    fail "unknown mode $mode"
    ;;
esac
