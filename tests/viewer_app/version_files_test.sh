#!/usr/bin/env bash
# The build's version (cmake/version_files.cmake), as a package built from each commit carries it:
# a later commit's is higher (dpkg's order), a tree without git and one unpacked inside another
# repository say so and sort below every version from git, the date is the commit's (else
# SOURCE_DATE_EPOCH's), the AppStream release and the changelog carry both, and the changelog is
# compressed without a name or a time (the same build gives the same bytes).
# Usage: version_files_test.sh <source tree>
set -euo pipefail
source=$1
script=$source/cmake/version_files.cmake
metainfo=$source/viewer/desktop/org.solvane.SolvaneTV.metainfo.xml
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# version_of <source> <out> [revision]: writes the files and prints the version.
version_of() {
  cmake -DSOURCE="$1" -DOUT="$2" -DPROJECT_VERSION=1.0.0 -DPACKAGE=solvane-tv "-DMAINTAINER=A <a@b.invalid>" \
        -DMETAINFO="$metainfo" ${3:+-DREVISION=$3} -P "$script" >/dev/null
  sed -n 's/^#define DTV_VERSION "\(.*\)"$/\1/p' "$2/dtv_version.h"
}

# A repository of three commits a day apart: each commit's version is above the one before.
repo=$work/repo
mkdir -p "$repo"
git -C "$repo" init -q
cp "$source/CMakeLists.txt" "$repo/"
previous=""
for day in 1 2 3; do
  echo "$day" >"$repo/file"
  git -C "$repo" add -A
  GIT_COMMITTER_DATE="2026-03-0${day}T12:00:00Z" GIT_AUTHOR_DATE="2026-03-0${day}T12:00:00Z" \
    git -C "$repo" -c user.name=t -c user.email=t@t.invalid commit -qm "commit $day"
  version=$(version_of "$repo" "$work/out$day")
  [[ $version =~ ^1\.0\.0\+${day}\.g[0-9a-f]{7}$ ]] || fail "commit $day has the version '$version'"
  [ -z "$previous" ] || dpkg --compare-versions "$version" gt "$previous" || fail "$version is not above $previous"
  grep -qF "<release version=\"$version\" date=\"2026-03-0$day\">" "$work/out$day/org.solvane.SolvaneTV.metainfo.xml" ||
    fail "the AppStream release of commit $day: $(grep '<release ' "$work/out$day/org.solvane.SolvaneTV.metainfo.xml")"
  previous=$version
done
# The commit before, asked for by name, is what that commit had.
[ "$(version_of "$repo" "$work/before" HEAD~1)" = "$(git -C "$repo" rev-list --count HEAD~1 | sed 's/^/1.0.0+/').g$(git -C "$repo" rev-parse --short=7 HEAD~1)" ] ||
  fail "HEAD~1 gives $(version_of "$repo" "$work/before" HEAD~1)"
# Changes not committed: the build is not the commit's, and says so above it.
echo changed >"$repo/file"
dirty=$(version_of "$repo" "$work/dirty")
[ "$dirty" = "$previous.dirty" ] || fail "a changed tree has '$dirty'"
dpkg --compare-versions "$dirty" gt "$previous" || fail "$dirty is not above $previous"
git -C "$repo" checkout -q -- file

# The changelog: this build's entry, compressed without a name or a time (gzip -n).
gzip -dc "$work/out3/changelog.gz" | head -n 1 | grep -qxF "solvane-tv ($previous) unstable; urgency=medium" ||
  fail "the changelog starts: $(gzip -dc "$work/out3/changelog.gz" | head -n 1)"
gzip -dc "$work/out3/changelog.gz" | grep -qF " -- A <a@b.invalid>  Tue, 03 Mar 2026 12:00:00 +0000" ||
  fail "the changelog's signature line: $(gzip -dc "$work/out3/changelog.gz" | tail -n 1)"
[ "$(od -An -tx1 -j3 -N5 "$work/out3/changelog.gz" | tr -d ' ')" = 0000000000 ] ||
  fail "the changelog's gzip header keeps a name or a time"

# The files are written again only when their text changes (what includes them is not built again).
touch -d '2000-01-01' "$work/out3/dtv_version.h"
version_of "$repo" "$work/out3" >/dev/null
[ "$(stat -c %Y "$work/out3/dtv_version.h")" = "$(date -d '2000-01-01' +%s)" ] || fail "an unchanged version is written again"

# A shallow clone counts too few commits: its version says so and sorts below the full count's.
git clone -q --depth 1 "file://$repo" "$work/shallow"
shallow=$(version_of "$work/shallow" "$work/shallow.out")
[ "$shallow" = "1.0.0~shallow1.g$(git -C "$repo" rev-parse --short=7 HEAD)" ] || fail "a shallow clone has '$shallow'"
dpkg --compare-versions "$shallow" lt "$previous" || fail "$shallow is not below $previous"

# A tree without git (an unpacked archive), also inside another repository: "~nogit", below every
# version from git, dated by SOURCE_DATE_EPOCH.
for tree in "$work/plain" "$repo/unpacked"; do
  mkdir -p "$tree"
  cp "$source/CMakeLists.txt" "$tree/"
  version=$(SOURCE_DATE_EPOCH=1767225600 version_of "$tree" "$tree.out")
  [ "$version" = 1.0.0~nogit ] || fail "$tree without git has the version '$version'"
  dpkg --compare-versions "$version" lt 1.0.0+1.g0000000 || fail "$version is not below the versions from git"
  grep -qF '<release version="1.0.0~nogit" date="2026-01-01">' "$tree.out/org.solvane.SolvaneTV.metainfo.xml" ||
    fail "the release of a tree without git: $(grep '<release ' "$tree.out/org.solvane.SolvaneTV.metainfo.xml")"
done
echo "ok: versions from each commit rise; a changed tree, one without git and the files written say so"
