#!/bin/sh
# Builds js/convertbig5.wasm: the C library's sources (the converter and
# library lines of src/sources.txt, without their x86 flags: those files build
# to nothing here) with js/wasm/libc.c and js/wasm/glue.c, for wasm32 with no
# C library, into one module that imports nothing. Objects go to BUILD
# (default: build/wasm under the project), the module to OUT (default
# js/convertbig5.wasm). CLANG and WASM_LD name the tools; WASM_FLAGS adds
# compiler flags (-msimd128, say, to measure).
#   sh js/build.sh
set -eu
js=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$js")
build=${BUILD:-$root/build/wasm}
clang=${CLANG:-clang}
wasm_ld=${WASM_LD:-wasm-ld}
out=${OUT:-$js/convertbig5.wasm}
mkdir -p "$build"

flags="--target=wasm32-wasi -nostdlib -O2 -mbulk-memory -mmutable-globals -mnontrapping-fptoint
  -msign-ext -Wall -Wextra -Werror -I$root/include -I$root/src ${WASM_FLAGS:-}"
objects=
# shellcheck disable=SC2013  # the paths are words: none holds a space
for f in $(awk '$1 == "converter" || $1 == "library" { print $2 }' "$root/src/sources.txt"); do
  o=$build/$(echo "$f" | tr / _).o
  # shellcheck disable=SC2086  # the flags are words
  "$clang" $flags -x c++ -std=c++17 -fno-exceptions -fno-rtti -Wpedantic -Wconversion \
    -Wsign-conversion -Wold-style-cast -Wcast-qual -Wshadow -c "$root/src/$f" -o "$o"
  objects="$objects $o"
done
for f in libc glue; do
  # shellcheck disable=SC2086
  "$clang" $flags -x c -std=c11 -fno-builtin -c "$js/wasm/$f.c" -o "$build/js_$f.o"
  objects="$objects $build/js_$f.o"
done
# The memory: the tables, 64 KiB of stack, the buffers of glue.c, and a heap
# for decoders and encoders, never more than 16 MiB in all.
# shellcheck disable=SC2086
"$wasm_ld" --no-entry --strip-all --gc-sections -z stack-size=65536 --max-memory=16777216 \
  $objects -o "$out"
