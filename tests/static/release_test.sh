#!/usr/bin/env bash
# Runs scripts/release twice (the second time with another umask) and checks
# dist/: the tarballs are the same bytes both times; SHA256SUMS verifies;
# each .deb says its architecture and that some commands need Deno, and its
# entries are root's with the usual modes; each .rpm installs into an empty
# root and holds the same files as the .deb of its architecture; the
# tarballs hold the binary of the packages, the man page, the completion
# scripts and the README under one folder, owned by root; the arm64 binary
# is at most 1.3 times the size of the x86-64 one.
#
# Usage: tests/static/release_test.sh   (root, on Debian 12)
set -euo pipefail
cd "$(dirname "$0")/../.."

trap 'echo "release_test: FAIL: unexpected error at line $LINENO" >&2' ERR
fail() {
  echo "release_test: FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-release-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/^project(orvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
scripts/release
mkdir "$work/first"
cp dist/*.tar.gz "$work/first/"
(umask 077 && scripts/release) >"$work/second.log" 2>&1 ||
  fail "the second scripts/release failed:"$'\n'"$(tail -n 20 "$work/second.log")"
for tarball in "$work"/first/*.tar.gz; do
  cmp -s "$tarball" "dist/$(basename "$tarball")" ||
    fail "$(basename "$tarball") differs between two runs"
done

(cd dist && sha256sum --quiet -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
[[ $(wc -l <dist/SHA256SUMS) -eq 6 ]] || fail "SHA256SUMS does not cover six files"

list_files() { (cd "$1" && find . -type f -o -type l | LC_ALL=C sort); }

for arch in amd64:x86_64 arm64:aarch64; do
  deb_arch=${arch%%:*}
  rpm_arch=${arch#*:}
  deb="dist/orvex_${version}_${deb_arch}.deb"
  rpm="dist/orvex-${version}-1.${rpm_arch}.rpm"
  top="orvex_${version}_linux_${deb_arch}"

  info=$(dpkg-deb --info "$deb")
  grep -qE "^ Architecture: ${deb_arch}$" <<<"$info" || fail "$deb: architecture:"$'\n'"$info"
  grep -q 'need Deno' <<<"$info" || fail "$deb: the description does not mention Deno:"$'\n'"$info"
  contents=$(dpkg-deb -c "$deb")
  if grep -vqE '^(drwxr-xr-x|-rwxr-xr-x|-rw-r--r--) root/root ' <<<"$contents"; then
    fail "$deb: entries not owned by root or with odd modes:"$'\n'"$contents"
  fi
  dpkg-deb -x "$deb" "$work/deb-$deb_arch"

  [[ "$(rpm -qp --qf '%{ARCH}' "$rpm" 2>/dev/null)" == "$rpm_arch" ]] || fail "$rpm: architecture"
  rpm -qip "$rpm" 2>/dev/null | grep -q 'need Deno' || fail "$rpm: the description does not mention Deno"
  mkdir "$work/rpm-$deb_arch"
  rpm --root "$work/rpm-$deb_arch" -i --nodeps --ignorearch "$rpm" 2>"$work/rpm.err" ||
    fail "rpm -i $rpm into an empty root: $(cat "$work/rpm.err")"
  # Only the package's files: the root also holds rpm's database.
  diff <(list_files "$work/deb-$deb_arch/usr") <(list_files "$work/rpm-$deb_arch/usr") \
    >"$work/diff" || fail "$rpm and $deb hold different files (< deb, > rpm):"$'\n'"$(cat "$work/diff")"
  for file in $(list_files "$work/deb-$deb_arch/usr"); do
    cmp -s "$work/deb-$deb_arch/usr/$file" "$work/rpm-$deb_arch/usr/$file" ||
      fail "$rpm and $deb differ in /usr/${file#./}"
  done

  listing=$(tar -tzvf "dist/$top.tar.gz")
  if grep -vqE '^(drwxr-xr-x|-rwxr-xr-x|-rw-r--r--) 0/0 ' <<<"$listing"; then
    fail "$top.tar.gz: entries not owned by root or with odd modes:"$'\n'"$listing"
  fi
  names=$(tar -tzf "dist/$top.tar.gz" | LC_ALL=C sort)
  expected=$(printf '%s\n' "$top/" "$top/README.md" "$top/completions/" "$top/completions/_orvex" \
    "$top/completions/orvex.bash" "$top/completions/orvex.fish" "$top/orvex" "$top/orvex.1" |
    LC_ALL=C sort)
  [[ "$names" == "$expected" ]] || fail "$top.tar.gz holds:"$'\n'"$names"
  tar -xzf "dist/$top.tar.gz" -C "$work"
  deb_root="$work/deb-$deb_arch/usr"
  for pair in orvex:bin/orvex orvex.1:share/man/man1/orvex.1 \
    completions/orvex.bash:share/bash-completion/completions/orvex \
    completions/_orvex:share/zsh/vendor-completions/_orvex \
    completions/orvex.fish:share/fish/vendor_completions.d/orvex.fish; do
    cmp -s "$work/$top/${pair%%:*}" "$deb_root/${pair#*:}" ||
      fail "$top.tar.gz: ${pair%%:*} is not the packages' /usr/${pair#*:}"
  done
  cmp -s "$work/$top/README.md" README.md || fail "$top.tar.gz: README.md"
done

# The arm64 build wrote its man page and completion scripts by running its
# own binary under qemu: the same text as the x86-64 one's.
for file in orvex.1 completions/orvex.bash completions/_orvex completions/orvex.fish; do
  cmp -s "$work/orvex_${version}_linux_amd64/$file" "$work/orvex_${version}_linux_arm64/$file" ||
    fail "$file differs between amd64 and arm64"
done

amd64_size=$(stat -c %s "$work/orvex_${version}_linux_amd64/orvex")
arm64_size=$(stat -c %s "$work/orvex_${version}_linux_arm64/orvex")
((arm64_size * 10 <= amd64_size * 13)) ||
  fail "the arm64 binary ($arm64_size bytes) is over 1.3 times the x86-64 one ($amd64_size bytes)"

echo "release_test: PASS (two runs, identical tarballs; checksums; .deb and .rpm of amd64 and arm64" \
  "hold the same files; binaries $amd64_size and $arm64_size bytes)"
