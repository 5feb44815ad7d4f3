#!/usr/bin/env python3
"""Runs clang-tidy over the translation units whose result may have changed since they last passed.

A unit passed before when a stamp exists for its key: the clang-tidy version, the compiler version, the
.clang-tidy file, the unit's compile command and the contents of the unit and of every project file it
includes (the header list comes from Ninja's dependency log of the native build). Any change to one of those
lints the unit again, so a header edit re-lints every unit that includes it. Stamps live outside the
checkout (QUILLMERE_CACHE, else $XDG_CACHE_HOME/quillmere, else ~/.cache/quillmere), so a fresh clone on
the same machine reuses them. QUILLMERE_TIDY_ALL=1 lints every unit.

    scripts/tidy_changed.py BUILD_DIR FILE...
"""
import hashlib
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path


def cache_dir() -> Path:
    root = os.environ.get("QUILLMERE_CACHE")
    if not root:
        root = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "quillmere")
    path = Path(root) / "tidy"
    path.mkdir(parents=True, exist_ok=True)
    return path


def tool_version(command: list) -> str:
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def object_of(command: str) -> str:
    words = shlex.split(command)
    return words[words.index("-o") + 1]


def ninja_deps(build_dir: Path) -> dict:
    """Maps each object file to the files its compilation read."""
    log = subprocess.run(["ninja", "-C", str(build_dir), "-t", "deps"], capture_output=True, text=True,
                         check=True).stdout
    deps, current = {}, None
    for line in log.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            current = line.split(":", 1)[0]
            deps[current] = []
        elif current is not None:
            deps[current].append(line.strip())
    return deps


class ContentHashes:
    def __init__(self):
        self.known = {}

    def of(self, path: str) -> str:
        if path not in self.known:
            try:
                self.known[path] = hashlib.sha256(Path(path).read_bytes()).hexdigest()
            except OSError:
                self.known[path] = "missing"
        return self.known[path]


def main() -> int:
    build_dir = Path(sys.argv[1]).resolve()
    wanted = {str(Path(f).resolve()) for f in sys.argv[2:]}
    root = Path.cwd().resolve()
    commands = {str(Path(entry["directory"], entry["file"]).resolve()): entry
                for entry in json.loads((build_dir / "compile_commands.json").read_text())}
    deps = ninja_deps(build_dir)
    hashes = ContentHashes()
    shared = hashlib.sha256()
    shared.update(tool_version(["clang-tidy", "--version"]).encode())
    compiler = shlex.split(next(iter(commands.values()))["command"])[0] if commands else "c++"
    shared.update(tool_version([compiler, "--version"]).encode())
    shared.update(Path(".clang-tidy").read_bytes())

    stamps = cache_dir()
    lint_all = os.environ.get("QUILLMERE_TIDY_ALL") == "1"
    pending = []
    for source in sorted(wanted):
        entry = commands.get(source)
        if entry is None:
            continue  # not built on this platform (for example a Windows-only file)
        # Paths are keyed relative to the checkout, so that a clone in another folder finds the stamps.
        key = shared.copy()
        key.update(entry["command"].replace(str(root), "<checkout>").encode())
        files = deps.get(object_of(entry["command"])) or [source]
        inside = {}
        for path in set(files) | {source}:
            resolved = (build_dir / path).resolve()  # Ninja may list a path relative to the build folder
            if resolved.is_relative_to(root):
                inside[str(resolved.relative_to(root))] = str(resolved)
        for name in sorted(inside):
            key.update(name.encode() + b"\0" + hashes.of(inside[name]).encode())
        stamp = stamps / key.hexdigest()
        if lint_all or not stamp.exists():
            pending.append((source, stamp))

    print(f"clang-tidy: {len(pending)} of {len(wanted)} units changed since they last passed")

    def lint(item):
        source, stamp = item
        result = subprocess.run(["clang-tidy", "-p", str(build_dir), "--quiet", "--warnings-as-errors=*",
                                 source], capture_output=True, text=True)
        if result.returncode == 0:
            stamp.touch()
        return source, result

    failed = 0
    with ThreadPoolExecutor(max_workers=2) as pool:
        for source, result in pool.map(lint, pending):
            if result.returncode != 0:
                failed += 1
                sys.stdout.write(result.stdout)
                print(f"clang-tidy failed on {os.path.relpath(source, root)}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
