#!/usr/bin/env bash
# A short fuzzing run of the scan and the window's handlers (clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer), starting from the corpus in
# fuzz/corpus. Inputs that fail are kept in the build folder; copy one into
# fuzz/corpus with the fix so the replay test keeps it fixed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build}-fuzz
seconds=${ZIDOVIZEZ_FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DZIDOVIZEZ_SANITIZE=ON -DZIDOVIZEZ_FUZZ=ON \
    -DZIDOVIZEZ_BUILD_TESTS=OFF -DZIDOVIZEZ_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j 2 --target scan_fuzzer
source "$top/tests/sanitizers/options.sh"

# Fuzz a copy: new inputs stay out of the source tree.
work=$build/fuzz-corpus
artifacts=$build/fuzz-artifacts
rm -rf "$work" "$artifacts"
mkdir -p "$work" "$artifacts"
cp "$top"/fuzz/corpus/* "$work"/
if ! "$top/scripts/headless" "$build/fuzz/scan_fuzzer" -max_total_time="$seconds" -max_len=600 -len_control=20 \
        -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" \
        >"$build/fuzz.log" 2>&1; then
    tail -n 80 "$build/fuzz.log"
    echo "fuzzing found a fault; the input is in $artifacts:"
    ls -l "$artifacts"
    exit 1
fi
# The rate is a figure to watch, not a condition: it follows the machine's load.
grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added|stat::peak_rss_mb)' \
    "$build/fuzz.log"
