#!/usr/bin/env bash
# Configures and builds into build/ (build-san/ with ORVN_SANITIZE=1,
# build-tsan/ with ORVN_TSAN=1). The ThreadSanitizer build makes only the
# concurrency test program and what it links.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
if [ "${ORVN_SANITIZE:-0}" = 1 ]; then
  dir=build-san
  flags=(-DORVN_SANITIZE=ON -DORVN_BENCH=OFF)
elif [ "${ORVN_TSAN:-0}" = 1 ]; then
  dir=build-tsan
  flags=(-DORVN_TSAN=ON -DORVN_SANITIZE=OFF -DORVN_BENCH=OFF)
  targets=(--target test_concurrency)
else
  dir=build
  flags=(-DORVN_SANITIZE=OFF -DORVN_BENCH=ON)
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build "$dir" -j"${ORVN_JOBS:-$(nproc)}" "${targets[@]}"
echo "$dir"
