#!/usr/bin/env bash
# The Python module's C under the checks of the C++ (called by .ci/run):
#   python/ext_checks.sh tidy      clang-tidy on python/ext/*.c with the checks
#                                  of python/ext/.clang-tidy: no findings
#   python/ext_checks.sh sanitize  the module built by clang with ASan and
#                                  UBSan (any UBSan report is an error), its
#                                  unittest suite run with the ASan runtime
#                                  preloaded into the python3 on the PATH
# Both take well under two minutes. Needs clang, clang-tidy, python3 and its
# headers; the sanitize run also the programs in build/ for the tests that
# compare with them.
set -euo pipefail
cd "$(dirname "$0")/.."

python_include=$(python3 -c 'import sysconfig; print(sysconfig.get_paths()["include"])')

tidy() {
  local out rc=0
  out=$(clang-tidy --quiet python/ext/*.c -- -I"$python_include" -Iinclude -Isrc -pthread 2>&1) || rc=$?
  # clang prints "N warnings generated." for the diagnostics of Python's and the
  # C library's headers, which the header filter drops: left out.
  grep -Ev '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$' <<<"$out" || true
  return $rc
}

sanitize() {
  local runtime root=$PWD
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  runtime=$(clang -print-file-name=libclang_rt.asan-x86_64.so)
  if [ ! -f "$runtime" ]; then
    echo "python/ext_checks.sh: no ASan runtime at $runtime"
    return 1
  fi
  # The extension and the converter's C++ alike; linked against the shared
  # runtime, which python3 (built without ASan) gets by LD_PRELOAD. Warnings
  # are python/ci.sh's and .ci/run's to check: here only the sanitizers count.
  local san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  CC=clang CXX=clang++ \
    CFLAGS="-O1 -g $san" \
    LDFLAGS="$san -shared-libsan" \
    PIP_NO_INDEX=1 PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 \
    python3 -m pip install --no-build-isolation --target "$tmp/asan" ./python
  # PYTHONMALLOC=malloc: every object from malloc, so that ASan knows its bounds.
  (cd "$tmp" && LD_PRELOAD="$runtime" ASAN_OPTIONS=detect_leaks=0 PYTHONMALLOC=malloc \
    UBSAN_OPTIONS=print_stacktrace=1 PYTHONPATH="$tmp/asan" \
    python3 -m unittest discover -s "$root/python/tests")
}

case ${1:-} in
  tidy) tidy ;;
  sanitize) sanitize ;;
  *)
    echo "usage: python/ext_checks.sh tidy|sanitize" >&2
    exit 2
    ;;
esac
