#!/usr/bin/env bash
# The tables of the Windows DLLs as objdump -p reads them: matte.dll exports exactly the operations
# of matte.h under their plain names, as matte.def lists them; it imports the service functions by
# name from matte_services.dll and needs no other DLL but Windows' own, so a host can put its own
# matte_services.dll behind it and needs no MinGW runtime.
#
# Usage: dll_tables_test.sh OBJDUMP matte.dll matte_services.dll matte.h matte.def SERVICE_HEADER...
set -uo pipefail
objdump=$1 matte_dll=$2 services_dll=$3 header=$4 def=$5
shift 5
service_headers=("$@")
failures=0

# Names of the functions declared with an export macro.
declared() {
  local macro=$1
  shift
  grep -ohE "^$macro +(int|long|void) +[A-Za-z_0-9]+ *\(" "$@" |
    sed -E 's/.* ([A-Za-z_0-9]+) *\($/\1/' | sort -u
}
def_exports() {
  sed -e 's/;.*//' "$1" | awk '/^EXPORTS/ { on = 1; next } on && NF { print $1 }' | sort -u
}
exports() {
  "$objdump" -p "$1" |
    awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
         on && /^\t\[/ { print $NF; next }
         on { on = 0 }' | sort -u
}
imported_dlls() {
  "$objdump" -p "$1" | awk '/DLL Name:/ { print tolower($3) }' | sort -u
}
imports_from() {
  "$objdump" -p "$1" |
    awk -v from="$2" '/DLL Name:/ { dll = tolower($3); next }
                      dll == from && /^\t[0-9a-f]+\t/ { print $NF }' | sort -u
}

# expect_same WHAT EXPECTED ACTUAL: the two sorted lists are equal.
expect_same() {
  if [[ "$2" == "$3" ]]; then
    echo "ok: $1 ($(wc -w <<<"$3") names)"
  else
    echo "FAILED: $1"
    diff <(echo "$2") <(echo "$3") | sed -n 's/^</  missing:/p; s/^>/  unexpected:/p'
    failures=$((failures + 1))
  fi
}
# expect_within WHAT ALLOWED ACTUAL: every name of the second list is in the first.
expect_within() {
  local extra
  extra=$(comm -13 <(echo "$2") <(echo "$3"))
  if [[ -z "$extra" ]]; then
    echo "ok: $1 ($(tr '\n' ' ' <<<"$3"))"
  else
    echo "FAILED: $1; also: $(tr '\n' ' ' <<<"$extra")"
    failures=$((failures + 1))
  fi
}

operations=$(declared MATTE_API "$header")
services=$(declared MATTE_SERVICE_API "${service_headers[@]}")
if [[ $(wc -l <<<"$operations") -ne 18 || $(wc -l <<<"$services") -ne 14 ]]; then
  echo "FAILED: expected 18 operations and 14 service functions in the headers"
  exit 1
fi
windows_dlls=$(printf '%s\n' kernel32.dll msvcrt.dll)

expect_same "matte.def lists the operations of matte.h" "$operations" "$(def_exports "$def")"
expect_same "matte.dll exports exactly the operations, undecorated" "$operations" \
  "$(exports "$matte_dll")"
expect_same "matte.dll imports the service functions from matte_services.dll" "$services" \
  "$(imports_from "$matte_dll" matte_services.dll)"
expect_within "matte.dll needs only Windows' DLLs and matte_services.dll" \
  "$(printf '%s\n' "$windows_dlls" matte_services.dll | sort)" "$(imported_dlls "$matte_dll")"
expect_within "matte.dll takes the blur's column sums from Windows' own GlobalAlloc" \
  "$(imports_from "$matte_dll" kernel32.dll)" "$(printf '%s\n' GlobalAlloc GlobalFree)"
expect_within "matte_services.dll needs only Windows' DLLs" "$windows_dlls" \
  "$(imported_dlls "$services_dll")"
expect_within "matte_services.dll exports every service function" "$(exports "$services_dll")" \
  "$services"

exit $((failures > 0))
