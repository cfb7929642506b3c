#!/usr/bin/env bash
# The npm package as a user gets it: packed from the build (npm pack), installed offline into an
# empty folder, every function run there by Node against the native module's bytes, the package
# README's and the repository README's examples run, and a TypeScript file type-checked against
# its declarations with the pinned compiler (js/tests/package: npm ci installs it).
#     js/tests/package-test.sh BUILD_FOLDER      (build/wasm)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
tsc=$root/js/tests/package/node_modules/.bin/tsc
[[ -x $tsc ]] || { echo "package-test: no tsc; run: npm ci --prefix js/tests/package" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tarball=$(cd "$work" && npm pack --silent "$build/js/package")
echo "== $tarball: $(tar tzf "$work/$tarball" | sed 's|^package/||' | sort | tr '\n' ' ')"
mkdir "$work/user"
cd "$work/user"
printf '{ "name": "user", "private": true, "type": "module" }\n' > package.json
npm install --offline --no-audit --no-fund --silent "$work/$tarball"
cp "$root/js/tests/package/every-function.mjs" "$root/js/tests/package/check.ts" .
node every-function.mjs "$root/wasm/js-fixtures"
# The package README's example, as written.
awk '/^```js$/ {on = 1; next} /^```$/ {on = 0} on' node_modules/matte/README.md > readme.mjs
[[ -s readme.mjs ]] || { echo "package-test: no example in the README" >&2; exit 1; }
node readme.mjs
awk '/^```js$/ {on = 1; next} /^```$/ {on = 0} on' "$root/README.md" > repository-readme.mjs
[[ -s repository-readme.mjs ]] || { echo "package-test: no example in README.md" >&2; exit 1; }
[[ $(node repository-readme.mjs) == "64 200" ]] || { echo "package-test: README.md's example" >&2; exit 1; }
echo "== the package README's and the repository README's examples run"
"$tsc" --noEmit --strict --target es2022 --module nodenext --moduleResolution nodenext \
  --lib es2022,dom --skipLibCheck false check.ts
echo "== check.ts: the declarations type-check"
