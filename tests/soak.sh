#!/usr/bin/env bash
# Soak run of the filter (not a CTest test: it takes minutes). Streams 1 GiB of
# prose and 512 MiB of text in one line through convertBig5 by a pipe, compares
# the SHA-256 of the output with the one tests/soak_expect.py computes without
# the program, and checks that the filter's maximum resident set size stays
# within 4 MiB. Prints the hashes, the maximum RSS and the time of each run.
#
# Usage: tests/soak.sh [PATH-TO-convertBig5]        (default build/convertBig5)
# The texts come from bench/gen_corpus.py (GEN=... names another generator with
# the same interface: GEN KIND SIZE > FILE). They are written to a temporary
# folder under ${TMPDIR:-/tmp} (1.5 GiB at most) and removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${1:-build/convertBig5}
gen=${GEN:-bench/gen_corpus.py}
limit_kib=4096
[ -x "$bin" ] || { echo "soak: no program at $bin (build it first)" >&2; exit 2; }
[ -f "$gen" ] || { echo "soak: no corpus generator at $gen" >&2; exit 2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Runs the program with standard input and output as given and writes its
# maximum RSS in KiB to $1: the program is the only child of this Python
# process, so the children's usage is the program's alone.
measure() {
  python3 -c '
import resource, subprocess, sys
status = subprocess.run(sys.argv[2:]).returncode
with open(sys.argv[1], "w") as f:
    f.write("%d\n" % resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
sys.exit(status)' "$@"
}

failed=0
for run in "prose 1G" "oneline 512M"; do
  read -r kind size <<<"$run"
  echo "== $kind $size"
  python3 "$gen" "$kind" "$size" >"$tmp/in"
  want=$(python3 tests/soak_expect.py <"$tmp/in" | cut -d' ' -f1)
  start=$(date +%s.%N)
  got=$(cat "$tmp/in" | measure "$tmp/rss" "$bin" | sha256sum | cut -d' ' -f1)
  end=$(date +%s.%N)
  rss=$(cat "$tmp/rss")
  bytes=$(stat -c %s "$tmp/in")
  echo "input $bytes bytes; expected $want"
  echo "output sha256 $got"
  awk -v b="$bytes" -v s="$start" -v e="$end" -v r="$rss" \
    'BEGIN { printf "max RSS %d KiB; %.1f s, %.0f MB/s of input\n", r, e - s, b / (e - s) / 1e6 }'
  if [ "$got" != "$want" ]; then
    echo "FAIL $kind: output differs from the expected text"
    failed=1
  fi
  if [ "$rss" -gt "$limit_kib" ]; then
    echo "FAIL $kind: max RSS $rss KiB is over $limit_kib KiB"
    failed=1
  fi
  rm -f "$tmp/in"
done
[ "$failed" = 0 ] && echo "soak passed"
exit "$failed"
