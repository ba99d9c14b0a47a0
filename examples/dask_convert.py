#!/bin/sh
""":"
# Run as a program, sh reads these lines and runs this file with the first of
# $PYTHON, the python3 on the PATH and /usr/bin/python3 that has dask,
# distributed and convertbig5 (Debian's python3-dask and python3-distributed
# are for /usr/bin/python3 alone); failing that, with the first that has Dask,
# which then says that convertbig5 is missing. Python sees a string.
has() { "$@" -c 'import importlib.util as u, sys
sys.exit(not all(u.find_spec(m) for m in sys.argv[1:]))' dask distributed "$module" 2>/dev/null; }
for module in convertbig5 distributed; do
  for py in ${PYTHON:+"$PYTHON"} python3 /usr/bin/python3; do
    if command -v "$py" >/dev/null 2>&1 && has "$py"; then exec "$py" "$0" "$@"; fi
  done
done
echo "dask_convert.py: no python3 here has dask and distributed" \
  "(Debian: apt-get install python3-dask python3-distributed, for /usr/bin/python3)" >&2
exit 1
":"""

__doc__ = """Converts every file of a directory from Big5 to UTF-8 on a Dask cluster.

    examples/dask_convert.py INPUT_DIR OUTPUT_DIR [--table big5|uao|hkscs]
                             [--scheduler ADDRESS] [--blocksize BYTES]

Run as a program, it runs itself with the first of $PYTHON, the python3 on the
PATH and /usr/bin/python3 that has dask, distributed and convertbig5 (README.md,
"In Python", says how to install the module for Debian's /usr/bin/python3).

Each file is cut into blocks at line ends (dask.bytes.read_bytes with
delimiter=b"\\n"), the workers convert the blocks with convertbig5.to_utf8, and
this process writes them in order to OUTPUT_DIR under the same names. A line end
is a cut of the converter's cut rule (cb5_cut_end in include/convertbig5.h: after
a control byte 00..1F other than ESC), never inside a character or a colour
sequence, so every block converts exactly as it does inside the whole file: each
output is byte for byte what the program of the table writes (convertBig5,
convertBig5UAO, convertBig5HKSCS).

Without --scheduler it starts a LocalCluster on this machine. With a scheduler's
address (e.g. tcp://10.0.0.5:8786) it uses that cluster: the workers need the
convertbig5 module and must see INPUT_DIR at the same path (a shared file
system); the output is written here. At most a few blocks per worker are in
flight, so memory stays bounded whatever the size of the files.
"""

import argparse
import collections
import os
import sys
import time

try:
    import dask
    from dask.bytes import read_bytes
    from distributed import Client, LocalCluster

    import convertbig5
except ImportError as e:
    sys.exit(f"dask_convert.py: {e} for {sys.executable}: see README.md, In Python")


def convert_block(block, table):
    return convertbig5.to_utf8(block, table)


def convert_directory(client, input_dir, output_dir, table, blocksize):
    """Converts the regular files of input_dir into output_dir; returns (files, bytes)."""
    names = sorted(
        n for n in os.listdir(input_dir) if os.path.isfile(os.path.join(input_dir, n))
    )
    paths = [os.path.join(os.path.abspath(input_dir), n) for n in names]
    os.makedirs(output_dir, exist_ok=True)
    if not paths:
        return 0, 0
    # Blocks end at line ends, one of the cuts of cb5_cut_end (the rule the
    # module's threads and the programs cut by): each converts on its own.
    _, blocks = read_bytes(paths, delimiter=b"\n", blocksize=blocksize, sample=False)
    window = 4 * max(1, len(client.nthreads()))
    pending = collections.deque()  # (output file, future), in file order
    total = 0
    outputs = []
    try:
        for name, file_blocks in zip(names, blocks):
            out = open(os.path.join(output_dir, name), "wb")
            outputs.append(out)
            for block in file_blocks:
                pending.append((out, client.compute(dask.delayed(convert_block)(block, table))))
                while len(pending) >= window:
                    total += write_next(pending)
        while pending:
            total += write_next(pending)
    finally:
        for out in outputs:
            out.close()
    return len(paths), total


def write_next(pending):
    out, future = pending.popleft()
    data = future.result()
    out.write(data)
    future.release()
    return len(data)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("input_dir")
    ap.add_argument("output_dir")
    ap.add_argument("--table", default="big5", choices=sorted(convertbig5.TABLES))
    ap.add_argument("--scheduler", help="address of a running scheduler (default: a LocalCluster)")
    ap.add_argument("--blocksize", default="64 MiB", help="bytes per block (default 64 MiB)")
    args = ap.parse_args()
    blocksize = int(args.blocksize) if args.blocksize.isdigit() else args.blocksize

    start = time.perf_counter()
    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(dashboard_address=None)
        client = Client(cluster)
    try:
        files, written = convert_directory(
            client, args.input_dir, args.output_dir, args.table, blocksize
        )
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    seconds = time.perf_counter() - start
    print(f"{files} files, {written / 1e6:.1f} MB written in {seconds:.1f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
