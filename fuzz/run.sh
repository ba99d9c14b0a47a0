#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer (clang++, ASan + UBSan) and runs each
# one after the other for DURATION seconds, starting from the checked-in seed
# corpus, then prints executions and coverage per target. DURATION 0 only runs
# the seed corpus once through each libFuzzer binary.
#
# Usage: fuzz/run.sh DURATION [BUILD-DIR]      e.g. fuzz/run.sh 900
# New inputs go to BUILD-DIR/fuzz-corpus/TARGET (the checked-in corpus is not
# changed); crashes go to fuzz/artifacts/. Exits 1 if a target found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."

duration=${1:?usage: fuzz/run.sh DURATION-IN-SECONDS [BUILD-DIR]}
build=${2:-build-fuzz}
targets=(fuzz_convert fuzz_stream fuzz_encode fuzz_capi fuzz_detect fuzz_forms)

CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONVERTBIG5_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null
mkdir -p fuzz/artifacts

status=0
for t in "${targets[@]}"; do
  work="$build/fuzz-corpus/$t"
  mkdir -p "$work"
  log="$build/$t.log"
  if [ "$duration" = 0 ]; then
    args=(-runs=0)
  else
    args=(-max_total_time="$duration")
  fi
  echo "== $t (${duration}s)"
  if "$build/fuzz/$t" "${args[@]}" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -dict=fuzz/big5.dict -artifact_prefix=fuzz/artifacts/"$t"- \
      "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    :
  else
    status=1
    echo "$t FOUND A FAULT (log: $log):"
    grep -E '^(FAIL|input|got|want)|ERROR|SUMMARY|Test unit written' "$log" | head -20
  fi
  # The last status line carries the coverage; the final stats the executions.
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "executions: ${execs:-?}  coverage: $(grep -oE 'cov: [0-9]+ ft: [0-9]+' <<<"$last" || echo '?')" \
       "corpus: $(grep -oE 'corp: [0-9]+/[0-9]+[a-zA-Z]*' <<<"$last" || echo '?')"
done
exit $status
