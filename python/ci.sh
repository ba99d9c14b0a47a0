#!/usr/bin/env bash
# CI of the Python module, called by .ci/run: installs what it needs with
# apt-get, runs the README's two blocks of install commands as they are written
# there (for the python3 on the PATH; for Debian's /usr/bin/python3 in a venv,
# with the Dask example's check), with no package index and warnings as errors,
# runs the unittest suite with each interpreter, installs with --target as the
# README says for no venv, and builds and installs an sdist. One line per step;
# a failing step prints its output and ends the script with status 1.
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
for p in g++ cmake python3-dev python3-pip python3-venv python3-dask python3-distributed; do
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

# The commands of the README's sh block after the line <!-- python/ci.sh: NAME -->.
readme_block() {  # readme_block NAME
  awk -v mark="<!-- python/ci.sh: $1 -->" '
    $0 == mark { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside' README.md
}
own_block=$(readme_block "own python3")
debian_block=$(readme_block "Debian's python3 and Dask")
if [ -z "$own_block" ] || [ -z "$debian_block" ]; then
  echo "python: README.md lacks a block after <!-- python/ci.sh: ... -->: FAILED"
  exit 1
fi
# pip's settings for every install here: no index, no cache.
export PIP_NO_INDEX=1 PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1
run_block() { bash -euo pipefail -c "$1"; }

step "README's commands for the python3 on the PATH ($(python3 --version))" run_block "$own_block"
step "unittest with $(command -v python3)" \
  python3 -m unittest discover -s python/tests
# A HOME of its own for the venv that the block makes in ~.
mkdir "$tmp/home"
step "README's commands for $DEBIAN_PYTHON ($($DEBIAN_PYTHON --version)): a venv, pip, the Dask example's check" \
  env HOME="$tmp/home" bash -euo pipefail -c "$debian_block"
step "unittest with the venv of $DEBIAN_PYTHON" \
  "$tmp/home/.venvs/convertbig5/bin/python" -m unittest discover -s python/tests

# Without a venv: --target DIR and PYTHONPATH, as the README says; the example
# then finds the interpreter that has Dask and the module by itself.
target_check() {
  "$DEBIAN_PYTHON" -m pip install --no-build-isolation --target "$tmp/debian" ./python &&
    mkdir "$tmp/in" && cp examples/sample.big5 "$tmp/in/" &&
    PYTHONPATH="$tmp/debian" examples/dask_convert.py "$tmp/in" "$tmp/out" &&
    cmp "$tmp/out/sample.big5" examples/sample.utf8
}
step "pip install --target for $DEBIAN_PYTHON; examples/dask_convert.py with PYTHONPATH converts the sample" \
  target_check

# The sdist carries the converter's sources in csrc/: it builds away from the tree.
# (Run by step inside an if, where set -e is off: hence the &&.)
sdist_check() {
  (cd python && python3 -c 'import sys; sys.path.insert(0, "build_backend")
import convertbig5_build; convertbig5_build.build_sdist(sys.argv[1])' "$tmp") &&
    python3 -m pip install --no-build-isolation --target "$tmp/sdist" "$tmp"/convertbig5-*.tar.gz &&
    (cd "$tmp" && PYTHONPATH="$tmp/sdist" python3 -c 'import convertbig5
assert convertbig5.decode(b"\xa4\xa4", "uao") == "\u4e2d", "sdist build"')
}
step "sdist built by the backend, installed with pip and imported" sdist_check
