#!/usr/bin/env bash
# Builds the Debian package from a configured build tree and checks that it
# holds exactly what `cmake --install` installs, and that the packaged
# binary and man page work.
#
# Usage: tests/static/package_test.sh [build-dir]   (default build-static)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=$(realpath "${1:-build-static}")
trap 'echo "package_test: FAIL: unexpected error at line $LINENO" >&2' ERR
fail() {
  echo "package_test: FAIL: $*" >&2
  exit 1
}
[[ -f "$build/CPackConfig.cmake" ]] || fail "$build is not a configured build tree"

work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$work/cpack.log")"
debs=("$work"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "expected one .deb, found: ${debs[*]}"
dpkg-deb -x "${debs[0]}" "$work/deb"
DESTDIR="$work/install" cmake --install "$build" --prefix /usr >/dev/null

list_files() { (cd "$1" && find . -type f -o -type l | LC_ALL=C sort); }
diff <(list_files "$work/install") <(list_files "$work/deb") >"$work/diff" ||
  fail "the package and cmake --install differ (< install, > package):"$'\n'"$(cat "$work/diff")"

[[ "$(dpkg-deb -f "${debs[0]}" Package)" == orvex ]] || fail "package name"
"$work/deb/usr/bin/orvex" version >/dev/null || fail "the packaged binary does not run"
man -l "$work/deb/usr/share/man/man1/orvex.1" 2>/dev/null | grep -q 'orvex deploy' ||
  fail "the packaged man page does not render"

echo "package_test: PASS ($(basename "${debs[0]}"): $(list_files "$work/deb" | wc -l) files, same as cmake --install)"
