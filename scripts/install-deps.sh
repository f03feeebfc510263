#!/usr/bin/env bash
# Installs every Debian and npm package the build and the tests need.
# Idempotent: it checks first and does nothing when everything is present.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
list="$root/scripts/debian-packages.txt"

mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$list" | grep -v '^$')

missing=()
for pkg in "${wanted[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  [[ "$(id -u)" == 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "install-deps: installing nodejs and npm"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q && apt-get install -y -q nodejs npm
fi

# The interface's packages come from the committed lock file.
if [[ -f "$root/ui/package-lock.json" ]]; then
  stamp="$root/ui/node_modules/.install-stamp"
  if [[ ! -f "$stamp" || "$root/ui/package-lock.json" -nt "$stamp" ]]; then
    echo "install-deps: npm ci in ui/"
    (cd "$root/ui" && npm ci --no-audit --no-fund)
    touch "$stamp"
  fi
fi
