#!/usr/bin/env python3
"""The mutation trial's changes and runs (tests/mutants/run.sh).

Draws lines of the program's own sources (not the tests, not the tools)
with a fixed seed, makes one change on each where one applies, rebuilds
incrementally, runs the suite (ctest, each test with a timeout), and puts
the file back before the next. A change that does not build is left out;
one that the suite passes is a survivor, printed with its file, line and
change. Each survivor is a behaviour no test pins down, dead code, or a
change that alters nothing observable: judge each, no count is a goal.
"""
import argparse
import os
import random
import re
import subprocess
import sys
import time

FOLDERS = ("formats", "system", "screen", "stops", "copies", "cli")

# Each change: a pattern and what it becomes, tried in this order on a line.
SWAPS = [
    (r"<=", "<"), (r">=", ">"), (r"(?<![<>=!-])<(?![<=])", "<="),
    (r"(?<![<>=!-])>(?![>=])", ">="), (r"==", "!="), (r"!=", "=="),
    (r"&&", "||"), (r"\|\|", "&&"), (r"\btrue\b", "false"), (r"\bfalse\b", "true"),
]
NUMBER = re.compile(r"(?<![\w.])(\d+)(?![\w.])")


def candidates(line):
    """The changes that apply to a line: (description, new line)."""
    code = line.split("//", 1)[0]
    if not code.strip() or code.lstrip().startswith(("#", "*", "/*")):
        return []
    found = []
    for pattern, replacement in SWAPS:
        for match in re.finditer(pattern, code):
            # '<' and '>' of templates and includes are not comparisons.
            if replacement in ("<=", ">=") and re.search(r"[\w:]\s*<\s*[\w:]+\s*>", code):
                continue
            new = code[:match.start()] + replacement + code[match.end():]
            found.append((f"'{match.group(0)}' -> '{replacement}'", new + line[len(code):]))
    for match in NUMBER.finditer(code):
        value = int(match.group(1))
        new = code[:match.start()] + str(value + 1) + code[match.end():]
        found.append((f"{value} -> {value + 1}", new + line[len(code):]))
    stripped = code.strip()
    if (stripped.endswith(";") and not stripped.startswith(("return", "case", "default"))
            and "=" not in stripped.split("(")[0] and not re.match(r"^[\w:<>,\s*&]+\s+\w+\s*[;({]", stripped)):
        indent = line[:len(line) - len(line.lstrip())]
        found.append(("statement left out", indent + ";\n"))
    return found


def sources(top):
    for folder in FOLDERS:
        for name in sorted(os.listdir(os.path.join(top, folder))):
            if name.endswith((".cpp", ".h")):
                yield os.path.join(folder, name)


def run(command, cwd, timeout):
    try:
        return subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        return -1


def kill_leftovers(build):
    """A change that makes klono loop leaves runs behind that the suite
    gave up on (each in a session of its own): they go before the next."""
    subprocess.run(["pkill", "-9", "-f", os.path.join(build, "klono")],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--top", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--count", type=int, default=60)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("files", nargs="*", help="only these sources (paths from the top)")
    args = parser.parse_args()
    pool = []
    for path in args.files or sources(args.top):
        with open(os.path.join(args.top, path)) as f:
            for number, line in enumerate(f, 1):
                for change in candidates(line):
                    pool.append((path, number, change))
    rng = random.Random(args.seed)
    chosen = rng.sample(pool, min(args.count, len(pool)))
    chosen.sort()
    jobs = str(os.cpu_count() or 2)
    survivors, caught, unbuilt = [], 0, 0
    start = time.time()
    for i, (path, number, (what, new)) in enumerate(chosen, 1):
        full = os.path.join(args.top, path)
        with open(full) as f:
            original = f.read()
        lines = original.splitlines(keepends=True)
        lines[number - 1] = new
        try:
            with open(full, "w") as f:
                f.write("".join(lines))
            if run(["cmake", "--build", args.build], args.top, 600) != 0:
                unbuilt += 1
                verdict = "does not build"
            elif run(["ctest", "--test-dir", args.build, "-j", jobs, "--stop-on-failure"],
                     args.top, 900) != 0:
                caught += 1
                verdict = "caught"
            else:
                survivors.append((path, number, what, original.splitlines()[number - 1].strip()))
                verdict = "SURVIVED"
        finally:
            with open(full, "w") as f:
                f.write(original)
            kill_leftovers(args.build)
        print(f"[{i}/{len(chosen)}] {path}:{number}: {what}: {verdict}", flush=True)
    run(["cmake", "--build", args.build], args.top, 600)
    minutes = (time.time() - start) / 60
    print(f"\n{len(chosen)} changes in {minutes:.0f} min: {caught} caught, {unbuilt} did not build, "
          f"{len(survivors)} survived")
    for path, number, what, text in survivors:
        print(f"{path}:{number}: {what}\n    {text}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
