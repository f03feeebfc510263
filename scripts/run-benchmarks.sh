#!/usr/bin/env bash
# Runs every benchmark executable the build made (build/bin/bench_*).
set -euo pipefail
build="${1:-build}"
shopt -s nullglob
benches=("$build"/bin/bench_*)
if ((${#benches[@]} == 0)); then
  echo "no benchmarks built yet"
  exit 0
fi
for bench in "${benches[@]}"; do
  echo "== $(basename "$bench")"
  "$bench"
done
