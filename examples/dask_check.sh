#!/usr/bin/env bash
# Checks examples/dask_convert.py: converts a directory of generated Big5 files
# (about 1 MB each, cut into blocks of 100 kB) with each table, on a LocalCluster
# and on a scheduler and worker started here on 127.0.0.1, and compares every
# output with the program's, byte for byte.
#
#   examples/dask_check.sh        (after cmake --build build)
#
# The interpreter: $PYTHON, or else the first of the python3 on the PATH and
# /usr/bin/python3 that has dask, distributed and convertbig5, as the example
# chooses when it runs as a program (which is how it runs here).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${PYTHON:-}" ]; then
  for PYTHON in python3 /usr/bin/python3 ""; do
    [ -n "$PYTHON" ] || { echo "dask_check: no python3 has dask, distributed and convertbig5" \
      "(README.md, In Python)" >&2; exit 1; }
    "$PYTHON" -c 'import dask, distributed, convertbig5' 2>/dev/null && break
  done
fi
export PYTHON
echo "dask_check: with $PYTHON ($("$PYTHON" --version))"
tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir "$tmp/in"
for kind in bbs prose mixed oneline; do
  "$PYTHON" bench/gen_corpus.py "$kind" 1M >"$tmp/in/$kind.big5"
done
printf 'stray \x80 \xa4\n\xff\xa4 and a cut lead byte \xa4' >"$tmp/in/stray.big5"
: >"$tmp/in/empty.big5"

declare -A program=([big5]=convertBig5 [uao]=convertBig5UAO [hkscs]=convertBig5HKSCS)
check() {  # check TABLE OUTPUT_DIR
  local f
  for f in "$tmp"/in/*; do
    if ! "build/${program[$1]}" <"$f" | cmp -s - "$2/$(basename "$f")"; then
      echo "dask_check: $1: $(basename "$f") differs from ${program[$1]}'s output" >&2
      exit 1
    fi
  done
}

for table in big5 uao hkscs; do
  examples/dask_convert.py "$tmp/in" "$tmp/local-$table" --table "$table" \
    --blocksize 100000 2>"$tmp/log" || { cat "$tmp/log" >&2; exit 1; }
  check "$table" "$tmp/local-$table"
  echo "dask_check: LocalCluster, $table: every file same as ${program[$table]}"
done

# A cluster of its own: a scheduler and one worker on the loopback address.
"$PYTHON" -m distributed.cli.dask_scheduler --host 127.0.0.1 --port 0 --no-dashboard \
  --scheduler-file "$tmp/scheduler.json" >"$tmp/scheduler.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/scheduler.json" ] && break; sleep 0.1; done
"$PYTHON" -m distributed.cli.dask_worker --scheduler-file "$tmp/scheduler.json" --nthreads 2 \
  --no-dashboard --local-directory "$tmp" >"$tmp/worker.log" 2>&1 &
pids+=($!)
address=$("$PYTHON" -c 'import json, sys; print(json.load(open(sys.argv[1]))["address"])' \
  "$tmp/scheduler.json")
"$PYTHON" -c 'import sys; from distributed import Client
c = Client(sys.argv[1], timeout=30); c.wait_for_workers(1, timeout=30); c.close()' "$address"
examples/dask_convert.py "$tmp/in" "$tmp/remote" --table uao --scheduler "$address" \
  --blocksize 100000 2>"$tmp/log" || { cat "$tmp/log" "$tmp/worker.log" >&2; exit 1; }
check uao "$tmp/remote"
echo "dask_check: scheduler at $address, uao: same as convertBig5UAO"
