#!/usr/bin/env bash
# Builds the benchmarks (-DORVN_BENCH=ON, in build/ or $ORVN_BUILD_DIR) and
# runs them. Arguments go to orvn_bench (e.g. --benchmark_filter=crc32).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${ORVN_BUILD_DIR:-build}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVN_SANITIZE=OFF -DORVN_BENCH=ON >/dev/null
cmake --build "$dir" -j"$(nproc)" --target orvn_bench
exec "$dir/bench/orvn_bench" "$@"
