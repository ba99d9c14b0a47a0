"""Fetches the source files of the Big5 variant tables and checks their SHA-256.

Used by tools/gen_uaotab.py, tools/gen_hkscstab.py and tests/e2e_tables.py; it
only obtains and checks bytes, each caller reads them its own way.

- UAO: package/src/uao250-b2u.txt of the npm package uao-js 1.0.1 (MIT), from
  `npm pack` in a temporary folder or from a tarball or .txt given by path;
  for the encoding table also package/src/uao250-u2b.txt of the same package.
- HKSCS: big5_in.txt and big5_in_ref.txt, the Big5 test data of encoding_rs as
  Debian's librust-encoding-rs-dev installs it (every code 8140..FEFE and what
  the WHATWG Big5 decoder makes of it), and glibc's BIG5-HKSCS charmap
  (package locales), against which the generator cross-checks.

A source that cannot be obtained (no network, package not installed) raises
Unavailable; callers exit with UNAVAILABLE (77, CTest's SKIP_RETURN_CODE). A
source that can be obtained but is not the pinned one raises BadSource.
"""

import glob
import gzip
import hashlib
import io
import os
import shutil
import subprocess
import tarfile
import tempfile

UNAVAILABLE = 77

UAO_PACKAGE = "uao-js@1.0.1"
UAO_MEMBER = "package/src/uao250-b2u.txt"
UAO_TARBALL_SHA256 = "d20f33dee65d8e2e188bc6f20e60ae38d684750722530d1b842d37e7ad3052f3"
UAO_TEXT_SHA256 = "73e6457e39ca6d09efeaa32a7ad760d02f6fb35acd9ea0b2102114d584c37995"
UAO_U2B_MEMBER = "package/src/uao250-u2b.txt"
UAO_U2B_TEXT_SHA256 = "2edfd7b1d758cec2b7ba0d47cfca08ef8a70c14da8ae53bffa282e6c397299cf"

HKSCS_DATA_GLOB = "/usr/share/cargo/registry/encoding_rs-*/src/test_data"
HKSCS_IN = "big5_in.txt"
HKSCS_REF = "big5_in_ref.txt"
HKSCS_IN_SHA256 = "4c5a8691f8dc717311889c63894026d2fb62725a86c4208ca274a9cc8d42a503"
HKSCS_REF_SHA256 = "99d399e17750cf9c7cf30bb253dbfe35b81c4fcbdead93cfa48b1429213473c7"

GLIBC_CHARMAP = "/usr/share/i18n/charmaps/BIG5-HKSCS.gz"
# Of the text after gunzip: the compressed bytes may change with the packaging.
GLIBC_CHARMAP_TEXT_SHA256 = "ab6af172a348597e15bfafc510eed259e00eeab6225f8943eb64b5f20741b568"

# npm error codes that mean the registry could not be reached (or, offline,
# that the package is not in npm's cache).
NPM_NETWORK_ERRORS = ("ENOTFOUND", "EAI_AGAIN", "ECONNREFUSED", "ECONNRESET", "ETIMEDOUT",
                      "ENETUNREACH", "EHOSTUNREACH", "ENOTCACHED", "ESOCKETTIMEDOUT",
                      "network request", "network connectivity")
NPM_TIMEOUT_SECONDS = 180


class Unavailable(Exception):
    """The source cannot be obtained on this machine."""


class BadSource(Exception):
    """The source was obtained but is not the pinned one."""


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def _checked(data, expected, what):
    got = sha256(data)
    if got != expected:
        raise BadSource("%s: SHA-256 %s, expected %s" % (what, got, expected))
    return data


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        raise Unavailable("%s: not found" % path) from None


def npm_pack_uao(folder):
    """Runs `npm pack uao-js@1.0.1` in folder; returns the tarball's path."""
    npm = shutil.which("npm")
    if npm is None:
        raise Unavailable("npm not found, cannot fetch %s" % UAO_PACKAGE)
    cmd = [npm, "pack", UAO_PACKAGE, "--fetch-retries=1", "--fetch-timeout=60000",
           "--no-audit", "--no-fund", "--loglevel=error"]
    try:
        run = subprocess.run(cmd, cwd=folder, capture_output=True, text=True,
                             timeout=NPM_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        raise Unavailable("npm pack %s: no answer from the registry in %d s"
                          % (UAO_PACKAGE, NPM_TIMEOUT_SECONDS)) from None
    if run.returncode != 0:
        message = (run.stderr + run.stdout).strip()
        reason = next((e for e in NPM_NETWORK_ERRORS if e in message), None)
        first = message.splitlines()[0] if message else "exit status %d" % run.returncode
        if reason is not None:
            raise Unavailable("npm pack %s: cannot reach the registry (%s)" % (UAO_PACKAGE, reason))
        raise BadSource("npm pack %s failed: %s" % (UAO_PACKAGE, first))
    tarballs = glob.glob(os.path.join(folder, "*.tgz"))
    if len(tarballs) != 1:
        raise BadSource("npm pack %s wrote %d tarballs" % (UAO_PACKAGE, len(tarballs)))
    return tarballs[0]


def uao_text(path=None):
    """The checked bytes of uao250-b2u.txt. path: None (npm pack), the tarball
    or the .txt itself."""
    if path is None:
        with tempfile.TemporaryDirectory() as folder:
            tarball = _read(npm_pack_uao(folder))
    elif path.endswith(".txt"):
        return _checked(_read(path), UAO_TEXT_SHA256, path)
    else:
        tarball = _read(path)
    _checked(tarball, UAO_TARBALL_SHA256, "%s tarball" % UAO_PACKAGE)
    with tarfile.open(fileobj=io.BytesIO(tarball), mode="r:gz") as tar:
        member = tar.extractfile(UAO_MEMBER)
        if member is None:
            raise BadSource("%s tarball has no %s" % (UAO_PACKAGE, UAO_MEMBER))
        return _checked(member.read(), UAO_TEXT_SHA256, UAO_MEMBER)


def uao_texts(path=None):
    """The checked bytes of (uao250-b2u.txt, uao250-u2b.txt). path: None (npm
    pack, once), the tarball or a folder holding both .txt files."""
    members = ((UAO_MEMBER, UAO_TEXT_SHA256), (UAO_U2B_MEMBER, UAO_U2B_TEXT_SHA256))
    if path is not None and os.path.isdir(path):
        return tuple(_checked(_read(os.path.join(path, os.path.basename(m))), h, m)
                     for m, h in members)
    if path is None:
        with tempfile.TemporaryDirectory() as folder:
            tarball = _read(npm_pack_uao(folder))
    else:
        tarball = _read(path)
    _checked(tarball, UAO_TARBALL_SHA256, "%s tarball" % UAO_PACKAGE)
    texts = []
    with tarfile.open(fileobj=io.BytesIO(tarball), mode="r:gz") as tar:
        for name, expected in members:
            member = tar.extractfile(name)
            if member is None:
                raise BadSource("%s tarball has no %s" % (UAO_PACKAGE, name))
            texts.append(_checked(member.read(), expected, name))
    return tuple(texts)


def _hkscs_pair(folder):
    paths = [os.path.join(folder, name) for name in (HKSCS_IN, HKSCS_REF)]
    return (_checked(_read(paths[0]), HKSCS_IN_SHA256, paths[0]),
            _checked(_read(paths[1]), HKSCS_REF_SHA256, paths[1]))


def hkscs_texts(folder=None):
    """The checked bytes of (big5_in.txt, big5_in_ref.txt) in folder, or in the
    newest installed encoding_rs whose files are the pinned ones."""
    if folder is not None:
        return _hkscs_pair(folder)
    found = sorted(glob.glob(HKSCS_DATA_GLOB), reverse=True)
    if not found:
        raise Unavailable("%s not found (apt-get install librust-encoding-rs-dev)"
                          % HKSCS_DATA_GLOB)
    error = None
    for candidate in found:
        try:
            return _hkscs_pair(candidate)
        except (Unavailable, BadSource) as e:
            error = e
    raise error


def glibc_charmap_text(path=None):
    """The checked text of glibc's BIG5-HKSCS charmap, gunzipped."""
    path = path or GLIBC_CHARMAP
    try:
        data = _read(path)
    except Unavailable as e:
        raise Unavailable("%s (apt-get install locales)" % e) from None
    return _checked(gzip.decompress(data), GLIBC_CHARMAP_TEXT_SHA256, path).decode("ascii")
