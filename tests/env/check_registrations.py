"""Checks how ctest registered the suite: every case has a timeout, no case's name carries
a print of its parameter (a copied name must select the case with ctest -R, in every
build), and no label is a property keyword that lost its place in a flattened list."""

import json
import re
import subprocess
import sys

# Properties that the registrations set; one of them as a label means a list was flattened.
KEYWORDS = {"LABELS", "TIMEOUT", "ENVIRONMENT", "RUN_SERIAL", "RESOURCE_LOCK",
            "WORKING_DIRECTORY", "SKIP_REGULAR_EXPRESSION"}


def main(ctest, build_dir):
    listing = subprocess.run([ctest, "--test-dir", build_dir, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    problems = []
    for test in tests:
        name = test["name"]
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        if not properties.get("TIMEOUT", 0) > 0:
            problems.append(f"{name}: no TIMEOUT")
        bad = KEYWORDS.intersection(properties.get("LABELS", []))
        if bad:
            problems.append(f"{name}: labels {sorted(bad)}")
        if re.search(r"[^A-Za-z0-9_/.]", name.replace("-", "_")):
            problems.append(f"{name}: not a plain name")
    for line in problems:
        print(line)
    print(f"{len(tests)} cases, {len(problems)} problems")
    return 1 if problems or not tests else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
