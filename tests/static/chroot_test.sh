#!/usr/bin/env bash
# Runs a static orvex alone in an empty root, holding only the binary,
# /etc/hosts, /etc/resolv.conf and a CA bundle, against a local HTTPS server
# reached by a name from /etc/hosts, with certificate verification on.
# Proves that the binary needs no shared library, no NSS module and no
# file outside that root; and that a bundle without the server's CA fails.
#
# Usage: tests/static/chroot_test.sh [path/to/static/orvex]
# Needs root, or unprivileged user namespaces for `unshare --map-root-user`.
set -euo pipefail
cd "$(dirname "$0")/../.."

binary=$(realpath "${1:-build-static/orvex}")
host=functions.orvex-test.internal

trap 'echo "chroot_test: FAIL: unexpected error at line $LINENO" >&2' ERR
fail() {
  echo "chroot_test: FAIL: $*" >&2
  exit 1
}

[[ -x "$binary" ]] || fail "no executable at $binary"
if ldd "$binary" >/dev/null 2>&1; then
  fail "$binary is a dynamic executable"
fi
chroot_command=("$(command -v chroot)")
if ((EUID != 0)); then
  chroot_command=("$(command -v unshare)" --map-root-user "${chroot_command[@]}")
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-chroot.XXXXXX")
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A test CA, a server certificate it signs for $host, and an unrelated CA.
certificate_authority() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
    -subj "/CN=$2" -keyout "$work/$1.key" -out "$work/$1.pem" 2>/dev/null
}
certificate_authority ca "orvex test CA"
certificate_authority other-ca "orvex unrelated CA"
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$host" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:%s\n' "$host" >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 1 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

# The server answers the secrets list request with one secret.
site="$work/site"
mkdir -p "$site/api/edge-api/v1/projects/default"
cat >"$site/api/edge-api/v1/projects/default/secrets" <<'EOF'
[{"name":"API_KEY","value":"5e884898da2804","updated_at":"2026-12-15T08:00:00Z"}]
EOF
# The log exists before the server starts, so polling it never races.
: >"$work/server.log"
(cd "$site" && exec openssl s_server -accept 127.0.0.1:0 -cert "$work/server.pem" \
  -key "$work/server.key" -WWW >"$work/server.log" 2>&1) &
server_pid=$!
port=
for _ in $(seq 200); do
  port=$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.log")
  [[ -n "$port" ]] && break
  sleep 0.05
done
[[ -n "$port" ]] || fail "the test server did not start: $(cat "$work/server.log")"

# The empty root; the name resolves only through its /etc/hosts, and the
# name server it lists does not exist.
make_root() {
  local root="$work/$1" ca_bundle=$2
  mkdir -p "$root/etc/ssl/certs"
  cp "$binary" "$root/orvex"
  printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$host" >"$root/etc/hosts"
  printf 'nameserver 127.0.0.9\n' >"$root/etc/resolv.conf"
  cp "$ca_bundle" "$root/etc/ssl/certs/ca-certificates.crt"
  echo "$root"
}

list_secrets() {
  env -i "${chroot_command[@]}" "$1" /orvex secrets list -k test-key -u "https://$host:$port"
}

root=$(make_root good "$work/ca.pem")
status=0
output=$(list_secrets "$root" 2>&1) || status=$?
[[ $status -eq 0 && "$output" == "Found 1 secret(s):"* ]] &&
  grep -qE '^API_KEY +5e884898da2804 +2026-12-15T08:00:00Z$' <<<"$output" ||
  fail "with the test CA: status $status, output:"$'\n'"$output"

root=$(make_root wrong-ca "$work/other-ca.pem")
status=0
output=$(list_secrets "$root" 2>&1) || status=$?
[[ $status -eq 1 && "$output" == "❌ Failed to list secrets: "* ]] ||
  fail "with an unrelated CA: status $status, output:"$'\n'"$output"

echo "chroot_test: PASS (verified HTTPS by a hosts-file name; an unrelated CA is refused)"
