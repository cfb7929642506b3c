#!/usr/bin/env bash
# The set-up script as a user runs it (one CTest test per mode, see CMakeLists.txt):
#   nothing_missing SOURCE    ./setup test on this machine, where the tests are built, installs
#                             nothing and leaves every package as it was
#   without_root SOURCE       as an unprivileged user: with nothing missing it succeeds; with a
#                             package missing it stops, installing nothing, and prints the apt-get
#                             line to run as root
#   no_source SOURCE          as root, with a package no package source offers: it stops with the
#                             apt-get line, installing nothing
# Exit 77 (skipped) where the case needs root and this is not root.
set -euo pipefail
mode=$1 source=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
packages() { dpkg-query -W -f='${Package}:${Architecture} ${Version} ${Status}\n' | sort; }
absent=matte-absent-package-for-tests
apt_line="  apt-get install -y --no-install-recommends $absent"

# run_setup [ENV...] -- ARGS...: sets status and output (stdout and stderr together).
run_setup() {
  local environment=()
  while [[ $1 != -- ]]; do environment+=("$1"); shift; done
  shift
  status=0
  output=$(env "${environment[@]}" "$@" 2>&1) || status=$?
  echo "$output"
}

case $mode in
  nothing_missing)
    before=$(packages)
    run_setup -- "$source/setup" test
    ((status == 0)) || fail "exit status $status"
    grep -q '^setup: nothing to install for test' <<<"$output" || fail "no 'nothing to install'"
    [[ $(packages) == "$before" ]] || fail "the installed packages changed"
    ;;

  without_root)
    ((EUID == 0)) || exit 77
    # A copy the unprivileged user can read wherever the tree lies (/root is closed to others).
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    chmod 755 "$scratch" && cp "$source/setup" "$scratch/setup" && chmod 755 "$scratch/setup"
    as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/)
    run_setup -- "${as_nobody[@]}" "$scratch/setup" test
    ((status == 0)) || fail "with nothing missing, exit status $status"
    before=$(packages)
    run_setup MATTE_SETUP_EXTRA=$absent -- "${as_nobody[@]}" "$scratch/setup" test
    ((status == 1)) || fail "with a package missing, exit status $status"
    grep -q "^setup: missing for test: $absent\$" <<<"$output" || fail "does not say what is missing"
    grep -q '^setup: not root' <<<"$output" || fail "does not say it is not root"
    grep -qx -- "$apt_line" <<<"$output" || fail "does not print the apt-get line"
    [[ $(packages) == "$before" ]] || fail "the installed packages changed"
    ;;

  no_source)
    ((EUID == 0)) || exit 77
    # apt with no package source at all, and its lists and cache in a scratch folder.
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    mkdir -p "$scratch/sources.list.d" "$scratch/lists/partial" "$scratch/cache/archives/partial"
    : >"$scratch/sources.list"
    printf 'Dir::Etc::SourceList "%s";\nDir::Etc::SourceParts "%s";\nDir::State::Lists "%s";\nDir::Cache "%s";\n' \
      "$scratch/sources.list" "$scratch/sources.list.d" "$scratch/lists" "$scratch/cache" >"$scratch/apt.conf"
    before=$(packages)
    run_setup APT_CONFIG="$scratch/apt.conf" MATTE_SETUP_EXTRA=$absent -- "$source/setup"
    ((status == 1)) || fail "exit status $status"
    grep -q "^setup: no package source offers: $absent\$" <<<"$output" || fail "does not name the package"
    grep -q '^setup: nothing was installed' <<<"$output" || fail "does not say nothing was installed"
    grep -qx -- "$apt_line" <<<"$output" || fail "does not print the apt-get line"
    [[ $(packages) == "$before" ]] || fail "the installed packages changed"
    ;;

  *)
    fail "unknown mode $mode"
    ;;
esac
