#!/usr/bin/env bash
# Runs every benchmark this build's configuration lists (build/bin/benchmarks.list, written by
# bench/CMakeLists.txt), each to the end even when one before it fails; the run fails when a
# listed benchmark is missing or ends with an error.
set -uo pipefail
build="${1:-build}"
list="$build/bin/benchmarks.list"
if [[ ! -f "$list" ]]; then
  echo "run-benchmarks: $list is missing: configure and build first (make build)" >&2
  exit 1
fi
failed=()
while read -r name; do
  [[ -n "$name" ]] || continue
  echo "== $name"
  if [[ ! -x "$build/bin/$name" ]]; then
    echo "run-benchmarks: $name was not built" >&2
    failed+=("$name (not built)")
    continue
  fi
  "$build/bin/$name" || failed+=("$name (exit status $?)")
done <"$list"
if ((${#failed[@]} > 0)); then
  echo "run-benchmarks: failed: ${failed[*]}" >&2
  exit 1
fi
