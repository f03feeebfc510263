#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a set time each, starting from its seed corpus.
# New inputs go to <build>/fuzz-corpus/<target>/ (the committed seeds stay as they are); a crash,
# leak or sanitizer report leaves its input in <build>/fuzz-artifacts/<target>/ and fails the run.
# Usage: run-fuzzers.sh <fuzz build folder> [seconds per target] [target name ...]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"
seconds="${2:-60}"
shift $(($# < 2 ? $# : 2))

names=("$@")
if ((${#names[@]} == 0)); then
  for corpus in "$root"/tests/fuzz/corpus/*/; do names+=("$(basename "$corpus")"); done
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

failed=()
for name in "${names[@]}"; do
  binary="$build/bin/fuzz_$name"
  work="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$work" "$artifacts"
  log="$build/fuzz-$name.log"
  echo "fuzz: $name for ${seconds}s"
  if "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$artifacts/" "$work" "$root/tests/fuzz/corpus/$name" >"$log" 2>&1; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    echo "fuzz: $name ran ${runs:-?} inputs, nothing found"
  else
    echo "fuzz: $name FOUND a fault; input in $artifacts/, log in $log"
    tail -40 "$log"
    failed+=("$name")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: faults found by: ${failed[*]}" >&2
  exit 1
fi
