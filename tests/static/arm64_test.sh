#!/usr/bin/env bash
# Runs the arm64 orvex on this x86-64 machine under qemu's user-mode
# emulator, called directly (no binfmt registration needed): it must be a
# statically linked AArch64 executable whose version, root help and every
# command's help are byte for byte the x86-64 binary's, and a deploy, list,
# download and delete round trip against the local instance must pass, the
# emulated orvex starting the host's Deno for the download.
#
# Usage: tests/static/arm64_test.sh ARM64_ORVEX X86_64_ORVEX LOCAL_INSTANCE
set -euo pipefail
cd "$(dirname "$0")/../.."

trap 'echo "arm64_test: FAIL: unexpected error at line $LINENO" >&2' ERR
fail() {
  echo "arm64_test: FAIL: $*" >&2
  exit 1
}
(($# == 3)) || fail "usage: arm64_test.sh ARM64_ORVEX X86_64_ORVEX LOCAL_INSTANCE"
arm64=$(realpath "$1")
x86_64=$(realpath "$2")
instance=$(realpath "$3")
for file in "$arm64" "$x86_64" "$instance"; do
  [[ -x "$file" ]] || fail "no executable at $file"
done
qemu=$(command -v qemu-aarch64-static) || fail "qemu-aarch64-static is not installed"
command -v deno >/dev/null || fail "deno is not on the PATH"

work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-arm64.XXXXXX")
instance_pid=
cleanup() {
  if [[ -n "$instance_pid" ]]; then
    kill "$instance_pid" 2>/dev/null || true
    wait "$instance_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# --- A static AArch64 executable ----------------------------------------------
header=$(readelf -h "$arm64")
grep -qE '^ +Machine: +AArch64$' <<<"$header" || fail "not an AArch64 executable:"$'\n'"$header"
grep -qE '^ +Type: +EXEC ' <<<"$header" || fail "not a (non-PIE) executable:"$'\n'"$header"
if readelf -lW "$arm64" | grep -q 'INTERP'; then
  fail "it asks for a program interpreter (dynamically linked)"
fi
readelf -d "$arm64" | grep -q 'There is no dynamic section' ||
  fail "it has a dynamic section: $(readelf -d "$arm64" | head -n 5)"

# --- The same output as the x86-64 binary --------------------------------------
# Runs one binary (the arm64 one through qemu) and keeps its standard output,
# standard error and status.
run() {
  local name=$1
  shift
  local status=0
  if [[ "$name" == arm64 ]]; then
    "$qemu" "$arm64" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  else
    "$x86_64" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  fi
  echo "$status" >"$work/$name.status"
}
same_as_x86_64() {
  run x86_64 "$@"
  run arm64 "$@"
  local part
  for part in out err status; do
    cmp -s "$work/x86_64.$part" "$work/arm64.$part" ||
      fail "orvex $* differs on arm64 ($part):"$'\n'"$(diff "$work/x86_64.$part" "$work/arm64.$part" | head -n 20)"
  done
}
# The subcommands a help text lists under "Available Commands:".
subcommands() {
  sed -n '/^Available Commands:$/,/^$/s/^  \([a-z][a-z0-9-]*\)  .*/\1/p' "$work/x86_64.out"
}

same_as_x86_64 version
same_as_x86_64
helps=0
pending=("")
while ((${#pending[@]})); do
  path=${pending[0]}
  pending=("${pending[@]:1}")
  # shellcheck disable=SC2086 # a path is words: "secrets set"
  same_as_x86_64 $path --help
  helps=$((helps + 1))
  for command in $(subcommands); do
    pending+=("${path:+$path }$command")
  done
done
# The root, its nine commands, and the commands of secrets and completion.
((helps >= 15)) || fail "only $helps help texts found; the command tree was not read"

# --- Round trip against the local instance -------------------------------------
"$instance" --port 0 --key arm64-test-key >"$work/instance.out" 2>"$work/instance.log" &
instance_pid=$!
url=
for _ in $(seq 200); do
  url=$(sed -n 's/^Listening on \(http:\/\/127\.0\.0\.1:[0-9]*\)$/\1/p' "$work/instance.out")
  [[ -n "$url" ]] && break
  kill -0 "$instance_pid" 2>/dev/null || break
  sleep 0.05
done
[[ -n "$url" ]] || fail "the local instance did not start: $(cat "$work/instance.log")"

project="$work/project"
mkdir -p "$project/zarbel/functions/hello-arm64/lib" "$project/zarbel/functions/_shared"
printf 'import { cors } from "../_shared/cors.ts";\nconsole.log("héllo", cors);\n' \
  >"$project/zarbel/functions/hello-arm64/index.ts"
printf 'export const two = 2;\n' >"$project/zarbel/functions/hello-arm64/lib/util.ts"
printf 'export const cors = { origin: "*" };\n' >"$project/zarbel/functions/_shared/cors.ts"

# orvex run in the project folder against the instance; arm64 under qemu.
orvex() {
  local name=$1
  shift
  (cd "$project" && ZARBEL_API_URL=$url ZARBEL_API_KEY=arm64-test-key run "$name" "$@")
  [[ "$(cat "$work/$name.status")" == 0 ]] ||
    fail "orvex $* on $name: status $(cat "$work/$name.status"):"$'\n'"$(cat "$work/$name.out" "$work/$name.err")"
}

orvex arm64 deploy hello-arm64
grep -q '^✅ Deploy successful!$' "$work/arm64.out" || fail "deploy said:"$'\n'"$(cat "$work/arm64.out")"

orvex arm64 list
grep -q 'hello-arm64' "$work/arm64.out" || fail "list does not show the function:"$'\n'"$(cat "$work/arm64.out")"
cp "$work/arm64.out" "$work/list.arm64"
orvex x86_64 list
cmp -s "$work/list.arm64" "$work/x86_64.out" ||
  fail "list differs from the x86-64 binary's:"$'\n'"$(diff "$work/x86_64.out" "$work/list.arm64")"

orvex arm64 download -s hello-arm64 -o out
grep -q '^✅ Successfully downloaded 3 file(s):$' "$work/arm64.out" ||
  fail "download said:"$'\n'"$(cat "$work/arm64.out" "$work/arm64.err")"
for pair in hello-arm64/index.ts:index.ts hello-arm64/lib/util.ts:lib/util.ts \
  _shared/cors.ts:_shared/cors.ts; do
  cmp -s "$project/zarbel/functions/${pair%%:*}" "$project/out/hello-arm64/${pair#*:}" ||
    fail "downloaded ${pair#*:} differs from what was deployed"
done

orvex arm64 delete -s hello-arm64
orvex x86_64 list
if grep -q 'hello-arm64' "$work/x86_64.out"; then
  fail "the function is still listed after delete:"$'\n'"$(cat "$work/x86_64.out")"
fi

echo "arm64_test: PASS (static AArch64; version and $helps help texts as on x86-64;" \
  "deploy, list, download with Deno, delete under qemu)"
