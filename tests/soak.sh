#!/usr/bin/env bash
# Soak run of the filter (not a CTest test: it takes minutes). Streams 1 GiB of
# prose and 512 MiB of text in one line through convertBig5 by a pipe, compares
# the SHA-256 of the output with the one tests/soak_expect.py computes without
# the program, and checks that the filter's maximum resident set size stays
# within 4 MiB on one CPU and 16 MiB on more (where it converts on up to eight
# threads). Prints the hashes, the maximum RSS and the times of each run.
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
[ "$(nproc)" -gt 1 ] && limit_kib=16384
[ -x "$bin" ] || { echo "soak: no program at $bin (build it first)" >&2; exit 2; }
[ -f "$gen" ] || { echo "soak: no corpus generator at $gen" >&2; exit 2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# GNU time reports the program's maximum RSS and CPU time. A child's maximum
# RSS includes the pages of its parent that it carried from fork to exec: under
# GNU time, a small C program, that is under 1 MiB (/bin/true shows it); under a
# Python parent it would be over 10 MiB, so the bound could not be checked.
time=/usr/bin/time
[ -x "$time" ] || { echo "soak: $time is missing (apt-get install time)" >&2; exit 2; }

failed=0
for run in "prose 1G" "oneline 512M"; do
  read -r kind size <<<"$run"
  echo "== $kind $size"
  python3 "$gen" "$kind" "$size" >"$tmp/in"
  want=$(python3 tests/soak_expect.py <"$tmp/in" | cut -d' ' -f1)
  got=$(cat "$tmp/in" | "$time" -f '%M %e %U %S' -o "$tmp/time" "$bin" | sha256sum | cut -d' ' -f1)
  read -r rss elapsed user sys <"$tmp/time"
  bytes=$(stat -c %s "$tmp/in")
  echo "input $bytes bytes; expected sha256 $want"
  echo "output sha256 $got"
  echo "max RSS $rss KiB; the filter's CPU time ${user}s user, ${sys}s system; ${elapsed}s in the pipeline"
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
