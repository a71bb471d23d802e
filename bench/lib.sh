# shellcheck shell=bash
# Shared by the benchmarks (sourced, not run): the Release build they
# measure, the measuring tool, the quick mode, temporary files and local
# instances, and the result table.
#
#   ORVEX_BENCH_BUILD    build directory of orvex and orvex-local-instance
#                        (default build-bench): configured as a Release build
#                        when missing, and brought up to date
#   ORVEX_BENCH_QUICK=1  tiny sizes and few runs, no target judged: checks
#                        that the benchmark works (a first --quick argument
#                        sets it too)
#   ORVEX_BENCH_RESULTS  a file that collects every benchmark's result rows
#                        (bench/all sets it and prints them as one table)
set -euo pipefail
bench_caller_dir=$PWD  # where relative paths given as arguments start
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bench_build=${ORVEX_BENCH_BUILD:-build-bench}
bench_quick=${ORVEX_BENCH_QUICK:-0}
bench_name=$(basename "$0")

bench_fail() {
  echo "$bench_name: $*" >&2
  exit 1
}

# Configures (when needed) and builds the Release binaries; bench/all does it
# once for every benchmark and sets ORVEX_BENCH_BUILT=1.
bench_build_binaries() {
  [[ "${ORVEX_BENCH_BUILT:-0}" == 1 ]] && return
  local log
  log=$(mktemp "${TMPDIR:-/tmp}/orvex-bench-build.XXXXXX")
  if [[ ! -f "$bench_build/CMakeCache.txt" ]]; then
    cmake -S . -B "$bench_build" -DCMAKE_BUILD_TYPE=Release -DORVEX_BUILD_TESTS=OFF >"$log" 2>&1 ||
      { cat "$log" >&2; rm -f "$log"; bench_fail "cannot configure $bench_build"; }
  fi
  grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$bench_build/CMakeCache.txt" ||
    { rm -f "$log"; bench_fail "$bench_build is not a Release build"; }
  cmake --build "$bench_build" -j2 --target orvex orvex-local-instance >"$log" 2>&1 ||
    { cat "$log" >&2; rm -f "$log"; bench_fail "cannot build $bench_build"; }
  rm -f "$log"
}

# Compiles a helper from bench/support into the build directory, unless an
# up-to-date one is there. Prints its path.
bench_helper() {
  local name=$1
  shift
  local source=bench/support/$name.cc out=$bench_build/bench/$name
  if [[ ! -x "$out" || "$out" -ot "$source" ]]; then
    mkdir -p "$bench_build/bench"
    local temp
    temp=$(mktemp "$out.XXXXXX")  # another benchmark may be compiling it too
    g++ -std=c++20 -O2 -Wall -Wextra "$@" -o "$temp" "$source" ||
      { rm -f "$temp"; bench_fail "cannot compile $source"; }
    mv "$temp" "$out"
  fi
  realpath "$out"
}

# The work directory (removed at exit, with every process started by
# bench_background stopped first) and the measuring tool.
bench_setup() {
  bench_build_binaries
  bench_orvex=$(realpath "$bench_build/orvex")
  bench_instance=$(realpath "$bench_build/orvex-local-instance")
  bench_measure=$(bench_helper measure)
  bench_work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-bench-$bench_name.XXXXXX")
  bench_pids=()
  trap bench_cleanup EXIT
  # The deno shim: first on the PATH for the commands that should be
  # watched, it records every Deno run in $DENO_TIMES.
  mkdir -p "$bench_work/shim"
  ln -s "$bench_measure" "$bench_work/shim/deno"
  bench_real_deno=$(command -v deno) || bench_fail "deno is not on the PATH"
}

# The orvex to measure: the path given ($1, relative to where the benchmark
# was started), else the Release build's. After bench_setup.
bench_binary() {
  local path
  path=$(cd "$bench_caller_dir" && realpath "${1:-$bench_orvex}")
  [[ -x "$path" ]] || bench_fail "no executable at $path"
  echo "$path"
}

bench_cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${bench_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$bench_work"
}

# Starts a local instance with API key $2 on a free port, and any further
# arguments as its own; sets bench_instance_url and bench_instance_pid. $1
# names its files.
bench_start_instance() {
  local name=$1 key=$2
  shift 2
  "$bench_instance" --port 0 --key "$key" "$@" >"$bench_work/$name.out" 2>/dev/null &
  bench_instance_pid=$!
  bench_pids+=("$bench_instance_pid")
  for _ in $(seq 1 500); do
    if grep -q '^Listening on ' "$bench_work/$name.out" 2>/dev/null; then
      bench_instance_url=$(sed -n 's/^Listening on //p' "$bench_work/$name.out" | head -n1)
      return
    fi
    sleep 0.01
  done
  bench_fail "$name instance did not start"
}

# Runs a command with the deno shim first on the PATH; the shim's records
# go to the file $1.
bench_watched() {
  local times=$1
  shift
  PATH="$bench_work/shim:$PATH" REAL_DENO="$bench_real_deno" DENO_TIMES="$times" "$@"
}

# Sums of the records in a file: "wall_us cpu_us minflt count", where wall
# is the sum of each record's own duration.
bench_sum() {
  awk '{ w += ($2 - $1) / 1000; c += $3; f += $4; n++ } END { printf "%d %d %d %d\n", w, c, f, n }' "$1"
}

# The largest number of records in a file whose [start, end] overlap.
bench_max_overlap() {
  awk '{ print $1, 1; print $2, -1 }' "$1" | sort -n -k1,1 -k2,2n |
    awk '{ now += $2; if (now > most) most = now } END { print most + 0 }'
}

bench_median() { sort -n | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : 0) }'; }

# "met" or "NOT met" for the comparison `$1 $2 $3` (e.g. 1.05 '<=' 1.2).
bench_judge() {
  awk -v a="$1" -v b="$3" -v op="$2" 'BEGIN {
    ok = op == "<=" ? a <= b : op == "<" ? a < b : op == ">=" ? a >= b : a > b
    print ok ? "met" : "NOT met" }'
}

# Records one result row: figure, target, value, verdict. In quick mode no
# target is judged.
bench_rows=()
bench_result() {
  local verdict=$4
  [[ "$bench_quick" == 1 && "$verdict" != - ]] && verdict="(quick: not judged)"
  local row="$1"$'\t'"$2"$'\t'"$3"$'\t'"$verdict"
  bench_rows+=("$row")
  if [[ -n "${ORVEX_BENCH_RESULTS:-}" ]]; then printf '%s\n' "$row" >>"$ORVEX_BENCH_RESULTS"; fi
}

# Prints rows (from a file, else this benchmark's) as an aligned table.
bench_table() {
  {
    printf 'figure\ttarget\tvalue\tverdict\n'
    if [[ $# -gt 0 ]]; then cat "$1"; else printf '%s\n' "${bench_rows[@]}"; fi
  } | awk -F '\t' '{ for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) } }
        END { for (r = 1; r <= NR; r++) {
                line = ""
                for (i = 1; i <= 4; i++) line = line sprintf("%-" width[i] "s  ", cell[r, i])
                sub(/ +$/, "", line)
                print line } }'
}
