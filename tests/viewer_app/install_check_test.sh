#!/usr/bin/env bash
# scripts/install-check puts the build tree it moves aside back wherever the check ends: when the
# session from the install fails, when the check is stopped (TERM) during the session, and at its
# next run after a check killed outright (the tree left aside), also where the tree was built again
# meanwhile. It runs on a stand-in tree (BUILD_ROOT): an install of one program and a session
# program that fails, or waits until the test lets it go.
# Usage: install_check_test.sh <scripts/install-check>
set -euo pipefail
check=$1
work=$(mktemp -d)
cleanup() {
  # A session the stopped check left running is let go (opened both ways, the pipe never blocks).
  if [ -p "$work/go" ]; then exec 3<>"$work/go"; echo >&3; exec 3>&-; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/log" 2>/dev/null || true; exit 1; }

tree=$work/build/normal
away=$tree.moved-away
make_tree() { # session behaviour: fail | wait
  rm -rf "$work/build"
  mkdir -p "$tree/tests/viewer_app" "$tree/broadcast"
  echo "the tree's own" >"$tree/marker"
  : >"$tree/broadcast/catalogue.txt"
  printf '#!/bin/sh\nexit 0\n' >"$tree/solvane-tv"
  cat >"$tree/cmake_install.cmake" <<EOF
file(INSTALL DESTINATION "\${CMAKE_INSTALL_PREFIX}/bin" TYPE PROGRAM FILES "\${CMAKE_CURRENT_LIST_DIR}/solvane-tv")
file(INSTALL DESTINATION "\${CMAKE_INSTALL_PREFIX}/share/solvane-dtv/broadcast" TYPE FILE FILES "\${CMAKE_CURRENT_LIST_DIR}/broadcast/catalogue.txt")
EOF
  case $1 in
    fail) printf '#!/bin/sh\necho "the session failed"\nexit 1\n' ;;
    wait) printf '#!/bin/sh\necho >"%s"\nread line <"%s"\nexit 1\n' "$work/started" "$work/go" ;;
  esac >"$tree/tests/viewer_app/viewer_app_session_test"
  chmod +x "$tree/solvane-tv" "$tree/tests/viewer_app/viewer_app_session_test"
}
run_check() { BUILD_ROOT=$work/build "$check" >"$work/log" 2>&1; }
tree_in_place() { # what
  [ "$(cat "$tree/marker" 2>/dev/null)" = "the tree's own" ] || fail "$1: the build tree is not in its place"
  [ ! -e "$away" ] || fail "$1: $away is still there"
  [ ! -e "$tree/normal" ] || fail "$1: the tree holds another tree"
}

# The session fails from the install: the check fails, the tree is back.
make_tree fail
run_check && fail "a failing session passed the check"
grep -q "the session failed" "$work/log" || fail "the session's output is not shown"
tree_in_place "a failing session"

# A check killed outright left the tree aside: the next check puts it back.
make_tree fail
mv "$tree" "$away"
run_check || true
grep -q "putting back" "$work/log" || fail "the tree left aside is not named"
tree_in_place "a tree left aside"

# ...also where the tree was built again meanwhile: the old one goes, the new one is checked.
make_tree fail
mkdir -p "$away"
echo "an old tree" >"$away/marker"
run_check || true
tree_in_place "an old tree left aside"

# The check stopped during the session: the tree is back.
make_tree wait
mkfifo "$work/started" "$work/go"
BUILD_ROOT=$work/build "$check" >"$work/log" 2>&1 &
pid=$!
read -r _ <"$work/started"  # the session runs, with the tree aside
{ [ -d "$away" ] && [ ! -e "$tree" ]; } || fail "the tree was not aside during the session"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" != 0 ] || fail "a stopped check passed"
tree_in_place "a stopped check"
echo "ok: the build tree is back after a failing session, a stopped check and one killed outright"
