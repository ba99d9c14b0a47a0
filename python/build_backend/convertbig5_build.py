"""The build backend of the convertbig5 module (PEP 517).

It compiles the extension with the compilers and flags the running interpreter
was built with (sysconfig: CC, CXX, CFLAGS, CCSHARED, LDSHARED; CC, CXX,
CFLAGS, CPPFLAGS and LDFLAGS from the environment are honoured as setuptools
does) and writes the wheel zip itself, so building needs neither setuptools nor
wheel, and no download: pip install --no-build-isolation ./python.

The converter's sources come from the repository around python/ (../src,
../include), or from csrc/ in an sdist, which build_sdist fills.
"""

import base64
import hashlib
import os
import platform
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))  # python/
PACKAGE = "convertbig5"
# The list of the converter's sources (src/sources.txt), which CMakeLists.txt
# reads too: the extension compiles the parts "converter", "library" and
# "module" (the C library's calls for the forms of a str, src/capi/forms.h).
SOURCE_LIST = "sources.txt"
EXTENSION_PARTS = ("converter", "library", "module")
X86 = ("x86_64", "amd64", "i386", "i486", "i586", "i686", "x86")
# Flags that g++ refuses or warns about for C++.
C_ONLY_FLAGS = ("-Wstrict-prototypes", "-Wmissing-prototypes", "-std=c99", "-std=c11")
ZIP_DATE = (2024, 1, 1, 0, 0, 0)


def _project():
    """The [project] table of pyproject.toml (its plain "key = value" lines
    before Python 3.11 brought tomllib)."""
    path = os.path.join(HERE, "pyproject.toml")
    try:
        import tomllib
    except ImportError:
        table, project = None, {}
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line.startswith("["):
                    table = line
                elif table == "[project]" and "=" in line:
                    key, value = line.split("=", 1)
                    project[key.strip()] = value.strip().strip('"')
        return project
    with open(path, "rb") as f:
        return tomllib.load(f)["project"]


def _dist_name():
    p = _project()
    return f"{p['name']}-{p['version']}"


def _converter_root():
    """The folder that holds src/ and include/ of the converter."""
    for root in (os.path.join(HERE, "csrc"), os.path.dirname(HERE)):
        if os.path.isfile(os.path.join(root, "src", SOURCE_LIST)) and os.path.isfile(
            os.path.join(root, "include", "convertbig5.h")
        ):
            return root
    raise RuntimeError(
        f"convertbig5: the converter's sources are not beside {HERE} (../src, ../include) "
        "nor in csrc/: build from the repository (pip install ./python) or from an sdist"
    )


def _sources(root):
    """(path, x86 flags) of each C++ file of the converter and its C interface,
    as src/sources.txt lists them."""
    sources = []
    with open(os.path.join(root, "src", SOURCE_LIST)) as f:
        for line in f:
            words = line.split()
            if not words or line.startswith("#") or words[0] not in EXTENSION_PARTS:
                continue
            flags = [w[len("x86:"):] for w in words[2:] if w.startswith("x86:")]
            sources.append((os.path.join(root, "src", words[1]), flags))
    return sources


def _extension_sources():
    """The extension's own C files: every python/ext/*.c, a file per job."""
    ext = os.path.join(HERE, "ext")
    return [os.path.join(ext, n) for n in sorted(os.listdir(ext)) if n.endswith(".c")]


def _metadata():
    p = _project()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {p['name']}",
        f"Version: {p['version']}",
        f"Summary: {p['description']}",
        f"Requires-Python: {p['requires-python']}",
    ]
    return "\n".join(lines) + "\n"


def _tag():
    if sys.implementation.name != "cpython":
        raise RuntimeError("convertbig5: the extension is for CPython")
    abi = "cp" + sysconfig.get_config_var("SOABI").split("-")[1]  # cp311, cp311d
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"cp{sys.version_info[0]}{sys.version_info[1]}-{abi}-{platform}"


def _wheel_file():
    return (
        "Wheel-Version: 1.0\n"
        "Generator: convertbig5_build\n"
        "Root-Is-Purelib: false\n"
        f"Tag: {_tag()}\n"
    )


def _config(name):
    return shlex.split(sysconfig.get_config_var(name) or "")


def _run_all(commands):
    """Runs the compile commands side by side; stops at the first that fails."""
    limit = max(1, os.cpu_count() or 1)
    running = []
    for command in commands:
        while len(running) >= limit:
            _wait(running.pop(0))
        print(" ".join(command), file=sys.stderr)
        running.append((command, subprocess.Popen(command)))
    for job in running:
        _wait(job)


def _wait(job):
    command, process = job
    if process.wait() != 0:
        raise RuntimeError(f"convertbig5: compiling failed: {' '.join(command)}")


def _build_extension(build_dir):
    """Compiles and links the extension in build_dir; returns its path."""
    root = _converter_root()
    env = os.environ
    cc = shlex.split(env["CC"]) if "CC" in env else _config("CC")
    cxx = shlex.split(env["CXX"]) if "CXX" in env else _config("CXX")
    flags = _config("CFLAGS") + shlex.split(env.get("CFLAGS", "")) + _config("CCSHARED")
    flags += shlex.split(env.get("CPPFLAGS", ""))
    includes = [
        "-I" + sysconfig.get_paths()["include"],
        "-I" + os.path.join(root, "include"),
        "-I" + os.path.join(root, "src"),
    ]
    # Only PyInit__convertbig5 needs to be seen from outside.
    common = includes + ["-fvisibility=hidden"]
    # The module's C (ext/*.c, which include one another's headers) converts
    # large inputs with POSIX threads.
    threads = [] if sys.platform == "win32" else ["-pthread"]
    c_flags = flags + common + threads
    cxx_flags = [f for f in flags if f not in C_ONLY_FLAGS] + common + ["-std=c++17"]
    objects, commands = [], []
    sources = [(path, []) for path in _extension_sources()] + _sources(root)
    for k, (source, x86_flags) in enumerate(sources):
        obj = os.path.join(build_dir, f"{k}_{os.path.basename(source)}.o")
        compiler = cc + c_flags if source.endswith(".c") else cxx + cxx_flags
        if platform.machine().lower() in X86:
            compiler = compiler + x86_flags
        commands.append(compiler + ["-c", source, "-o", obj])
        objects.append(obj)
    _run_all(commands)
    # Link as setuptools does for C++: LDSHARED with its compiler replaced by CXX.
    ldshared = shlex.split(env["LDSHARED"]) if "LDSHARED" in env else _config("LDSHARED")
    link = cxx + ldshared[1:] + shlex.split(env.get("LDFLAGS", "")) + threads
    target = os.path.join(build_dir, "_convertbig5" + sysconfig.get_config_var("EXT_SUFFIX"))
    _run_all([link + objects + ["-o", target]])
    return target


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{arcname},sha256={digest},{len(data)}"


def _write_wheel(path, files):
    """files: (name in the wheel, bytes, executable) in order; adds RECORD."""
    record = []
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for arcname, data, executable in files:
            info = zipfile.ZipInfo(arcname, ZIP_DATE)
            info.external_attr = (0o755 if executable else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
            record.append(_record_line(arcname, data))
        dist_info = files[-1][0].split("/")[0]
        record.append(f"{dist_info}/RECORD,,")
        info = zipfile.ZipInfo(f"{dist_info}/RECORD", ZIP_DATE)
        info.external_attr = 0o644 << 16
        z.writestr(info, "\n".join(record) + "\n")


# The hooks pip calls.


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    dist_info = _dist_name() + ".dist-info"
    os.makedirs(os.path.join(metadata_directory, dist_info), exist_ok=True)
    for name, text in (("METADATA", _metadata()), ("WHEEL", _wheel_file())):
        with open(os.path.join(metadata_directory, dist_info, name), "w") as f:
            f.write(text)
    return dist_info


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name = _dist_name()
    dist_info = name + ".dist-info"
    with tempfile.TemporaryDirectory(prefix="convertbig5-build-") as build_dir:
        extension = _build_extension(build_dir)
        with open(extension, "rb") as f:
            binary = f.read()
    with open(os.path.join(HERE, PACKAGE, "__init__.py"), "rb") as f:
        init = f.read()
    # The package's __version__, from pyproject.toml alone.
    version = f'__version__ = "{_project()["version"]}"\n'.encode()
    files = [
        (f"{PACKAGE}/__init__.py", init, False),
        (f"{PACKAGE}/_version.py", version, False),
        (f"{PACKAGE}/{os.path.basename(extension)}", binary, True),
        (f"{dist_info}/METADATA", _metadata().encode(), False),
        (f"{dist_info}/WHEEL", _wheel_file().encode(), False),
        (f"{dist_info}/top_level.txt", f"{PACKAGE}\n".encode(), False),
    ]
    p = _project()
    wheel = f"{p['name'].replace('-', '_')}-{p['version']}-{_tag()}.whl"
    _write_wheel(os.path.join(wheel_directory, wheel), files)
    return wheel


def build_sdist(sdist_directory, config_settings=None):
    """python/ without tests' caches, with the converter's sources in csrc/."""
    name = _dist_name()
    root = _converter_root()
    archive = os.path.join(sdist_directory, name + ".tar.gz")
    with tempfile.TemporaryDirectory() as tmp:
        top = os.path.join(tmp, name)
        shutil.copytree(HERE, top, ignore=shutil.ignore_patterns("__pycache__", "*.pyc", "csrc"))
        # The listed sources, the list, and every header they may include, in
        # the folders they have under src/.
        names = [os.path.join("src", SOURCE_LIST), os.path.join("include", "convertbig5.h")]
        names += [os.path.relpath(path, root) for path, _ in _sources(root)]
        for folder, _, files in os.walk(os.path.join(root, "src")):
            names += [os.path.relpath(os.path.join(folder, n), root) for n in files if n.endswith(".h")]
        for n in sorted(set(names)):
            os.makedirs(os.path.dirname(os.path.join(top, "csrc", n)), exist_ok=True)
            shutil.copy2(os.path.join(root, n), os.path.join(top, "csrc", n))
        with open(os.path.join(top, "PKG-INFO"), "w") as f:
            f.write(_metadata())
        with tarfile.open(archive, "w:gz", format=tarfile.PAX_FORMAT) as tar:
            tar.add(top, arcname=name)
    return os.path.basename(archive)
