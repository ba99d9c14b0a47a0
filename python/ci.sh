#!/usr/bin/env bash
# CI of the Python module, called by .ci/run: installs what it needs with
# apt-get, installs the module with pip for the python3 on the PATH and for
# Debian's /usr/bin/python3 (no index, no build isolation, warnings as errors),
# runs the unittest suite with each, builds and installs an sdist, and checks
# the Dask example against the programs. One line per step; a failing step
# prints its output and ends the script with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
DEBIAN_PYTHON=/usr/bin/python3
# The project's warnings, for the module's C and the converter's C++ alike.
export CFLAGS="-Wall -Wextra -Wconversion -Wsign-conversion -Wcast-qual -Wshadow -Werror"

step() {  # step DESCRIPTION COMMAND...: runs COMMAND, prints one line
  local what=$1
  shift
  if "$@" >"$tmp/log" 2>&1; then
    local ran
    ran=$(grep -E '^Ran [0-9]+ tests?' "$tmp/log" | tail -1 || true)
    echo "python: $what: ok${ran:+ ($ran)}"
  else
    echo "python: $what: FAILED"
    cat "$tmp/log"
    exit 1
  fi
}

need=()
for p in g++ cmake python3-dev python3-pip python3-dask python3-distributed; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  apt-get update && apt-get install -y --no-install-recommends "${need[@]}"
}
if [ ${#need[@]} -gt 0 ]; then
  step "apt-get install ${need[*]}" apt_install
fi

if [ ! -x build/convertBig5UAO ] || [ ! -x build/convertBig5HKSCS ] || [ ! -x build/convertBig5 ]; then
  build_programs() {  # keeps the settings of a build/ that exists
    { [ -f build/CMakeCache.txt ] || cmake -S . -B build -DCONVERTBIG5_TESTS=OFF; } &&
      cmake --build build -j "$(nproc)" --target convertBig5 convertBig5UAO convertBig5HKSCS
  }
  step "build the programs (build/)" build_programs
fi

pip_opts=(--no-index --no-build-isolation --no-cache-dir --disable-pip-version-check)
step "pip install ./python ($(python3 --version))" \
  python3 -m pip install "${pip_opts[@]}" --force-reinstall ./python
step "unittest with $(command -v python3)" \
  python3 -m unittest discover -s python/tests
step "pip install --target ./python ($DEBIAN_PYTHON, $($DEBIAN_PYTHON --version))" \
  "$DEBIAN_PYTHON" -m pip install "${pip_opts[@]}" --target "$tmp/debian" ./python
step "unittest with $DEBIAN_PYTHON" \
  env PYTHONPATH="$tmp/debian" "$DEBIAN_PYTHON" -m unittest discover -s python/tests

# The sdist carries the converter's sources in csrc/: it builds away from the tree.
# (Run by step inside an if, where set -e is off: hence the &&.)
sdist_check() {
  (cd python && python3 -c 'import sys; sys.path.insert(0, "build_backend")
import convertbig5_build; convertbig5_build.build_sdist(sys.argv[1])' "$tmp") &&
    python3 -m pip install "${pip_opts[@]}" --target "$tmp/sdist" "$tmp"/convertbig5-*.tar.gz &&
    (cd "$tmp" && PYTHONPATH="$tmp/sdist" python3 -c 'import convertbig5
assert convertbig5.decode(b"\xa4\xa4", "uao") == "\u4e2d", "sdist build"')
}
step "sdist built by the backend, installed with pip and imported" sdist_check

step "Dask example (LocalCluster and a scheduler on 127.0.0.1) against the programs" \
  env PYTHON="$DEBIAN_PYTHON" PYTHONPATH="$tmp/debian" examples/dask_check.sh
