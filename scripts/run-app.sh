#!/usr/bin/env bash
# Starts the desktop program: run-app.sh [BUILD_DIR] [--server-url URL]
set -euo pipefail
build="build"
if [[ $# -gt 0 && "$1" != --* ]]; then
  build="$1"
  shift
fi
program="$build/bin/pelmaris"
if [[ ! -x "$program" ]]; then
  echo "$program is not built; run 'make build' first." >&2
  exit 1
fi
args=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --server-url)
      [[ $# -ge 2 ]] || { echo "--server-url needs a URL" >&2; exit 2; }
      args+=(--server-url "$2")
      shift 2
      ;;
    --server-url=*)
      args+=("$1")
      shift
      ;;
    *)
      echo "unknown option: $1" >&2
      exit 2
      ;;
  esac
done
exec "$program" "${args[@]}"
