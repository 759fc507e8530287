"""Checks that no two files or folders of the source tree have names that differ in case
alone: a checkout on a case-insensitive file system (as macOS and Windows have by default)
would keep only one of them."""

import os
import subprocess
import sys


def source_paths(root):
    """The tree's files as git knows them (tracked, and new ones it does not ignore), or,
    outside a checkout, every file but those of build folders and hidden ones."""
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard"], check=True, capture_output=True).stdout
        return [p for p in listed.decode("utf-8", "surrogateescape").split("\0") if p]
    except (OSError, subprocess.CalledProcessError):
        pass
    paths = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [d for d in subfolders
                         if not d.startswith(".") and d != "build" and not d.startswith("build-")]
        paths += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    return paths


def main(root):
    spellings = {}
    paths = source_paths(root)
    for path in paths:
        parts = path.split("/")
        for end in range(1, len(parts) + 1):
            name = "/".join(parts[:end])
            spellings.setdefault(name.lower(), set()).add(name)
    clashes = sorted(sorted(names) for names in spellings.values() if len(names) > 1)
    for names in clashes:
        print("differ in case alone: " + ", ".join(names))
    print(f"{len(paths)} files, {len(clashes)} clashes")
    return 1 if clashes or not paths else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
