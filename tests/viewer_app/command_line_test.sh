#!/usr/bin/env bash
# The viewer's command line: --help and --version answer on the standard output and exit at once,
# an unknown option is refused with the usage, and none of them opens a window, writes settings or
# starts the driver host (no display is given: a window would fail the run).
# Usage: command_line_test.sh <viewer program>
set -euo pipefail
viewer=$1
name=$(basename "$viewer")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
run() { # expected exit status, arguments...
  local expected=$1 status=0
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
    DTV_DRIVER_HOST= "$viewer" "$@" >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" != "$expected" ]; then
    echo "FAIL: $name $* exited with $status, not $expected"; cat "$work/out" "$work/err"; exit 1
  fi
}
fail() { echo "FAIL: $*"; cat "$work/out" "$work/err"; exit 1; }

run 0 --help
grep -q "^Usage: $name " "$work/out" || fail "--help gives no usage"
grep -q -- "--version" "$work/out" || fail "--help names no --version"
[ -s "$work/err" ] && fail "--help writes to the error output"

run 0 --version
grep -Eq "^$name [0-9]+\.[0-9]+\.[0-9]+$" "$work/out" || fail "--version gives no version"

run 2 --no-such-option
grep -q "unknown option '--no-such-option'" "$work/err" || fail "an unknown option is not named"
grep -q "^Usage: $name " "$work/err" || fail "an unknown option is refused without the usage"
[ -s "$work/out" ] && fail "a refused option writes to the standard output"

run 0 --version --no-such-option  # the first option answers
# Nothing was started or written.
[ -z "$(find "$work/config" "$work/runtime" -mindepth 1 -print -quit)" ] ||
  fail "an option wrote settings or started the driver host: $(find "$work/config" "$work/runtime" -mindepth 1)"
echo "ok: $name --help, --version, an unknown option"
