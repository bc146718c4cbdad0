#!/usr/bin/env bash
# Builds (see build.sh) and runs every test with ctest (one process per
# test), then each test program whole in one process in a random order, so
# state that one test leaves for the next shows. With ORVN_TSAN=1 only the
# concurrency tests, which are all that build makes.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(scripts/build.sh | tail -n 1)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Any report fails the test it shows in.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
jobs=${ORVN_JOBS:-$(nproc)}
only=()
programs='test_*'
if [ "${ORVN_TSAN:-0}" = 1 ]; then
  only=(-L concurrency)
  programs='test_concurrency'
fi
ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300 "${only[@]}"

# ORVN_SEED repeats an order; otherwise each program gets a seed of its own.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
run_whole() {
  local program=$1 seed=${ORVN_SEED:-$((RANDOM % 99999 + 1))}
  local log="$logs/$(basename "$program").log"
  if (cd "$(dirname "$program")" && timeout 900 "./$(basename "$program")" --gtest_shuffle \
        --gtest_random_seed="$seed" --gtest_brief=1) >"$log" 2>&1; then
    echo "shuffled: $(basename "$program") passed (seed $seed)"
  else
    echo "shuffled: $(basename "$program") FAILED (seed $seed)"
    if grep -q '^\[  FAILED  \]' "$log"; then grep '^\[  FAILED  \]' "$log" | sort -u; else tail -n 40 "$log"; fi
    return 1
  fi
}
export -f run_whole
export logs
find "$dir/tests" -maxdepth 1 -name "$programs" -type f -perm -u+x | sort |
  xargs -P "$jobs" -I{} bash -c 'run_whole "$@"' _ {}
