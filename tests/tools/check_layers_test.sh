#!/usr/bin/env bash
# scripts/check-layers on a small planted tree: a right-way include passes, a base file that
# includes a store header and a view that imports the transport both fail with file and line.
set -euo pipefail
check=$1
t=$(mktemp -d); trap 'rm -rf "$t"' EXIT
mkdir -p "$t"/core/{base,store}/{include/pelinar/core,src} "$t"/frontend/src/lib
echo '#pragma once' >"$t/core/base/include/pelinar/core/error.hpp"
echo '#pragma once' >"$t/core/store/include/pelinar/core/store.hpp"
printf '#include "pelinar/core/error.hpp"\n' >"$t/core/store/src/store.cpp"
"$check" "$t" >/dev/null || { echo "a right-way include was refused"; exit 1; }

printf '// x\n#include "pelinar/core/store.hpp"\n' >"$t/core/base/src/error.cpp"
printf "import { invoke } from './lib/ipc';\n" >"$t/frontend/src/View.svelte"
if out=$("$check" "$t"); then echo "planted includes were not found"; exit 1; fi
grep -qx 'core/base/src/error.cpp:2: layer base may not include store (pelinar/core/store.hpp)' <<<"$out" \
  || { echo "$out"; echo "the wrong C++ include is not named"; exit 1; }
grep -q '^frontend/src/View.svelte:1: only frontend/src/lib may import the transport' <<<"$out" \
  || { echo "$out"; echo "the transport import is not named"; exit 1; }
echo ok
