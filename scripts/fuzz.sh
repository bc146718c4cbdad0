#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them side by side for a
# bounded time, one worker each, from the kept seeds (fuzz/seeds/<target>/,
# written by the test builders) and the kept regression inputs. Crashing
# inputs land in <build>/artifacts/<target>/; copy the ones worth keeping to
# fuzz/regress/<target>/ (the unit tests replay them).
#   scripts/fuzz.sh [seconds per target]       (default 60)
#   scripts/fuzz.sh --check-floor
#       runs each target of fuzz/coverage_floor.txt once over its kept seeds
#       (-runs=0) and fails when the edges they reach fall more than 2%
#       below the floor kept there: a harness that stops early shows.
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_TARGETS (default
# all of them), FUZZ_JOBS (build parallelism, default 6).
set -euo pipefail
cd "$(dirname "$0")/.."
check_floor=0
if [ "${1:-}" = --check-floor ]; then
  check_floor=1
  shift
fi
seconds=${1:-60}
dir=${FUZZ_BUILD_DIR:-build-fuzz}
floor_file=fuzz/coverage_floor.txt
all="package pldm efi nvmcfg vpd_text vpd_block asf_image asf_scan reg_dump hw_set module_list
     dhcp_lease pci_ids sfp iface store w8_dir nvm3410_records nvram2130 nvm46020 dcb_reply w8_images backend46020 cfg46020 w8_vpd family3410_nvm catalogue image_format w8_rdma boot_cfg_text w8_cfg phy46020 sriov46020 storage46020 upgrade46020 pad_strip w8_phy discovery_file w7_upgrade extdir46020 loopback_frame nvm_walks nvm3410_engine cfg_images
     version_rules debugfs_reply ethtool_reply dcb_netlink shmem w8_fw_info dump_check recovery_copy"
targets=${FUZZ_TARGETS:-$all}
# The floor's targets, of those asked for.
floor_of() { awk -v t="$1" '$1 == t { print $2 }' "$floor_file"; }
if [ $check_floor = 1 ]; then
  floored=()
  for t in $targets; do [ -n "$(floor_of "$t")" ] && floored+=("$t"); done
  targets="${floored[*]}"
  [ -n "$targets" ] || { echo "no target of $floor_file asked for" >&2; exit 2; }
fi

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVN_FUZZ=ON -DORVN_TESTS=OFF -DORVN_BENCH=OFF >/dev/null
build_targets=()
for t in $targets; do build_targets+=("fuzz_$t"); done
cmake --build "$dir" --target "${build_targets[@]}" -j"${FUZZ_JOBS:-6}"

# The targets' input files stay inside the build folder.
mkdir -p "$dir/tmp"
export TMPDIR="$(cd "$dir/tmp" && pwd)"

if [ $check_floor = 1 ]; then
  status=0
  for t in $targets; do
    floor=$(floor_of "$t")
    log="$dir/floor_$t.log"
    "$dir/fuzz/fuzz_$t" -runs=0 -rss_limit_mb=2048 -timeout=10 "fuzz/seeds/$t" >"$log" 2>&1 || true
    cov=$(grep -Eo 'cov: [0-9]+' "$log" | tail -n 1 | grep -Eo '[0-9]+' || true)
    # A drop of more than 2% below the floor fails.
    if [ -z "$cov" ]; then
      echo "fuzz_$t: no coverage reported (see $log)"
      status=1
    elif [ $((cov * 100)) -lt $((floor * 98)) ]; then
      echo "fuzz_$t: cov $cov, below its floor $floor"
      status=1
    else
      echo "fuzz_$t: cov $cov (floor $floor)"
    fi
  done
  exit $status
fi

pids=()
for t in $targets; do
  mkdir -p "$dir/corpus/$t" "$dir/artifacts/$t" "fuzz/regress/$t"
  # The XML readers refuse files over 4 MiB and the package readers take
  # large files: their inputs may grow past that.
  case $t in
    catalogue|discovery_file) max_len=$((4 * 1024 * 1024 + 4096)) ;;
    package|pldm|image_format) max_len=$((1024 * 1024)) ;;
    *) max_len=0 ;;
  esac
  # Each target on one core; their outputs go to logs beside the corpus.
  # A target without kept seeds starts from its corpus alone.
  seeds=()
  [ -d "fuzz/seeds/$t" ] && seeds=("fuzz/seeds/$t")
  "$dir/fuzz/fuzz_$t" "$dir/corpus/$t" "${seeds[@]}" "fuzz/regress/$t" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -max_len="$max_len" \
    -artifact_prefix="$dir/artifacts/$t/" >"$dir/fuzz_$t.log" 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for t in $targets; do
  runs=$(grep -Eo 'Done [0-9]+ runs' "$dir/fuzz_$t.log" | tail -n 1 || true)
  found=$(ls "$dir/artifacts/$t" | wc -l)
  echo "fuzz_$t: ${runs:-did not finish} ; ${found} artifact(s) in $dir/artifacts/$t"
done
exit $status
