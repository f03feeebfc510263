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

sudo_cmd=()
[[ "$(id -u)" == 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Node.js is checked by command, not by package: a node from another source (which bundles npm)
# must not be replaced.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "install-deps: installing nodejs and npm"
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q nodejs npm
fi

# The interface's build and test tools (Vite, Vitest, jsdom, Playwright) are pinned to versions that
# run on Node.js 18.19, the version Debian 12 ships.
node_version="$(node --version)"
IFS=. read -r node_major node_minor _ <<<"${node_version#v}"
if ((node_major < 18 || (node_major == 18 && node_minor < 19))); then
  echo "install-deps: Node.js $node_version is too old: the interface needs 18.19 or later." >&2
  echo "install-deps: install a newer Node.js (with npm) and run this again." >&2
  exit 1
fi

# The interface's and the browser tests' packages come from their committed lock files. The
# browser tests drive Debian's Chromium, so Playwright downloads no browser of its own.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
for dir in ui tests/e2e; do
  [[ -f "$root/$dir/package-lock.json" ]] || continue
  stamp="$root/$dir/node_modules/.install-stamp"
  if [[ ! -f "$stamp" || "$root/$dir/package-lock.json" -nt "$stamp" ]]; then
    echo "install-deps: npm ci in $dir/"
    (cd "$root/$dir" && npm ci --no-audit --no-fund)
    touch "$stamp"
  fi
done
