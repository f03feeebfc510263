#!/usr/bin/env bash
# Starts the desktop program against a demo chat server on this machine:
#   run-app.sh [BUILD_DIR]                   test chat server with demo data on 127.0.0.1
#   run-app.sh [BUILD_DIR] --server-url URL  the given chat server instead
# With the demo server it prints the demo logins and, while the program runs, every
# verification code the server "mails" (so new accounts can be made too). The server stops
# when the program ends.
set -euo pipefail
build="build"
if [[ $# -gt 0 && "$1" != --* ]]; then
  build="$1"
  shift
fi
program="$build/bin/pelmaris"
testserver="$build/bin/pelmaris-testserver"
for binary in "$program" "$testserver"; do
  if [[ ! -x "$binary" ]]; then
    echo "$binary is not built; run 'make build' first." >&2
    exit 1
  fi
done

server_url=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --server-url)
      [[ $# -ge 2 ]] || { echo "--server-url needs a URL" >&2; exit 2; }
      server_url="$2"
      shift 2
      ;;
    --server-url=*)
      server_url="${1#--server-url=}"
      shift
      ;;
    *)
      echo "unknown option: $1" >&2
      exit 2
      ;;
  esac
done

# The program opens a window: without a display it could only fail with the toolkit's message.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "Pelmaris needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  echo "Without a desktop, run it under Xvfb: xvfb-run -a make run (see README.md)." >&2
  exit 1
fi

# The web engine's sandbox cannot run as root (containers, build machines); only then is it
# turned off, and the user is told.
if [[ "$(id -u)" -eq 0 && -z "${QTWEBENGINE_DISABLE_SANDBOX+set}" ]]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
  echo "Running as root: the web engine's sandbox is turned off for this run (QTWEBENGINE_DISABLE_SANDBOX=1)."
fi

if [[ -n "$server_url" ]]; then
  exec "$program" --server-url "$server_url"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/pelmaris-run.XXXXXX")"
server_pid=""
reader_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [[ -n "$reader_pid" ]]; then
    wait "$reader_pid" 2>/dev/null || true
  fi
  exec 3<&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkfifo "$work/server-out"
"$testserver" --demo --print-codes >"$work/server-out" &
server_pid=$!
exec 3<"$work/server-out"

# The server prints the demo logins, then its URL line; give it a generous while to start.
url=""
logins=()
while IFS= read -r -t 30 line <&3; do
  case "$line" in
    "PELMARIS_TESTSERVER_DEMO "*) logins+=("${line#PELMARIS_TESTSERVER_DEMO }") ;;
    "PELMARIS_TESTSERVER_URL "*)
      url="${line#PELMARIS_TESTSERVER_URL }"
      break
      ;;
  esac
done
if [[ -z "$url" ]]; then
  echo "the test chat server did not start" >&2
  exit 1
fi

echo "Demo chat server: $url"
echo "Demo logins (e-mail and password):"
for login in "${logins[@]}"; do
  echo "  ${login% *}  ${login##* }"
done

# Verification codes for accounts registered while the program runs.
(
  while IFS= read -r line <&3; do
    case "$line" in
      "PELMARIS_TESTSERVER_CODE "*)
        rest="${line#PELMARIS_TESTSERVER_CODE }"
        echo "Verification code for ${rest% *}: ${rest##* }"
        ;;
    esac
  done
) &
reader_pid=$!

status=0
"$program" --server-url "$url" || status=$?
exit "$status"
