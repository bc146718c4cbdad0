#!/usr/bin/env bash
# Builds the benchmarks (-DORVN_BENCH=ON, in build/ or $ORVN_BUILD_DIR) and
# runs them, each family of benchmarks in a process of its own. Arguments go
# to orvn_bench (e.g. --benchmark_filter=crc32, --rounds=9).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${ORVN_BUILD_DIR:-build}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVN_SANITIZE=OFF -DORVN_BENCH=ON >/dev/null
cmake --build "$dir" -j"${ORVN_JOBS:-$(nproc)}" --target orvn_bench
exec "$dir/bench/orvn_bench" "$@"
