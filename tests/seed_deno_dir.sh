#!/bin/sh
# Makes the Deno cache that the tests run with: the npm packages of the
# user's cache (scripts/setup puts the eszip package there), nothing else.
# Usage: tests/seed_deno_dir.sh DIR
set -eu
dir=$1
user_dir=$(env -u DENO_DIR deno info --json | sed -n 's/^ *"denoDir": "\(.*\)",$/\1/p')
[ -d "$user_dir/npm" ] || { echo "seed_deno_dir: no npm packages in $user_dir (run scripts/setup)" >&2; exit 1; }
rm -rf "$dir"
mkdir -p "$dir"
cp -R "$user_dir/npm" "$dir/"
