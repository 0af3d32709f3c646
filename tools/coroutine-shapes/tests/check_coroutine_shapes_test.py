#!/usr/bin/env python3
"""The coroutine-shape check finds exactly the lines marked `flagged` in the programs beside this file
and passes their safe forms; it fails, rather than passes, a translation unit it cannot parse; and
the program of the first shape, built with the project's compiler, either runs right or stops at the
task's frame check, never silently wrong.

Usage: check_coroutine_shapes_test.py CHECKER CXX SOURCE_ROOT WORK_DIR
"""

import json
import os
import re
import shutil
import subprocess
import sys

checker, cxx, root, work = sys.argv[1:5]
here = os.path.dirname(os.path.abspath(__file__))
fixtures = {"await_in_condition.cpp": "await-in-condition", "temporary_in_await.cpp": "temporary-in-await"}
failures = []

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
broken = os.path.join(work, "does_not_parse.cpp")
with open(broken, "w") as f:
    f.write("#include \"core/runtime/Task.h\"\nvesk::runtime::Task<void> f() { co_await; }\n")
sources = [os.path.join(here, name) for name in fixtures]
with open(os.path.join(work, "compile_commands.json"), "w") as f:
    json.dump([{"directory": work, "file": s, "arguments": [cxx, "-std=c++20", f"-I{root}", "-c", s]}
               for s in sources + [broken]], f)


def run_check(*files):
    run = subprocess.run([checker, "-p", work, "--root", here, "--jobs", "2", *files],
                         capture_output=True, text=True, timeout=300)
    return run.returncode, run.stdout, run.stderr


status, out, err = run_check(*sources)
found = set()
for line in out.splitlines():
    m = re.match(r"^(\S+?):(\d+):\d+: (\S+?):", line)
    if m:
        found.add((m[1], int(m[2]), m[3]))
expected = set()
for name, shape in fixtures.items():
    with open(os.path.join(here, name)) as f:
        for number, text in enumerate(f, 1):
            if text.rstrip().endswith("// flagged"):
                expected.add((name, number, shape))
if status != 1:
    failures.append(f"the check exited {status} on the fixtures, not 1\n{out}{err}")
for miss in sorted(expected - found):
    failures.append(f"not flagged: {miss}")
for extra in sorted(found - expected):
    failures.append(f"flagged a safe form: {extra}")
print(f"flagged {len(found & expected)} of {len(expected)} marked places", flush=True)

# A shape two headers deep, in a unit that holds no co_await itself: the check, choosing the units
# to read on its own, reads this one and finds the shape in the header.
deep_work = os.path.join(work, "deep")
os.makedirs(deep_work)
deep_source = os.path.join(here, "deep", "uses_a_coroutine_header.cpp")
with open(os.path.join(deep_work, "compile_commands.json"), "w") as f:
    json.dump([{"directory": deep_work, "file": deep_source,
                "arguments": [cxx, "-std=c++20", f"-I{here}", f"-I{root}", "-c", deep_source]}], f)
run = subprocess.run([checker, "-p", deep_work, "--root", here, "--jobs", "1"], capture_output=True, text=True,
                     timeout=300)
with open(os.path.join(here, "deep", "awaits_in_a_condition.h")) as f:
    deep_line = next(n for n, text in enumerate(f, 1) if text.rstrip().endswith("// flagged"))
if run.returncode != 1 or f"deep/awaits_in_a_condition.h:{deep_line}:" not in run.stdout:
    failures.append(f"the shape two headers deep was not found: exit {run.returncode}\n{run.stdout}{run.stderr}")
else:
    print("found the shape two headers deep", flush=True)

# Left to choose on its own among the fixtures and a unit whose co_awaits all stand in plain
# statements, the check reads the fixtures, finds the same places, and skips the plain unit.
choice_work = os.path.join(work, "choice")
os.makedirs(choice_work)
plain = os.path.join(here, "plain_awaits.cpp")
with open(os.path.join(choice_work, "compile_commands.json"), "w") as f:
    json.dump([{"directory": choice_work, "file": s, "arguments": [cxx, "-std=c++20", f"-I{root}", "-c", s]}
               for s in sources + [plain]], f)
run = subprocess.run([checker, "-p", choice_work, "--root", here, "--jobs", "2"], capture_output=True, text=True,
                     timeout=300)
chosen = set()
for line in run.stdout.splitlines():
    m = re.match(r"^(\S+?):(\d+):\d+: (\S+?):", line)
    if m:
        chosen.add((m[1], int(m[2]), m[3]))
if run.returncode != 1 or chosen != found or f"{len(sources)} translation units read" not in run.stderr:
    failures.append(f"choosing its own units, the check read or found otherwise: exit {run.returncode}\n"
                    f"{run.stdout}{run.stderr}")
else:
    print(f"chose the {len(sources)} fixture units and skipped the plain one", flush=True)

# The text pass. Each unit under text_pass/ holds one form that only one of the pass's rules marks
# for parsing (its comment says which): a macro in lower case that the repository defines (in a
# header or a `.inc` file), that the compilation database's -D does, or that a header the build
# generated under its folder does; a macro from a library's header, named in capitals (called or
# not), with one capital letter or in CamelCase; a co_await that only a macro's definition spells;
# a call of a capitalised name; a call that leaves out a braced default argument; a lambda at the
# statement's level whose body follows `noexcept` or a template parameter list. Choosing its units
# on its own, the check must read each one and find the line marked `flagged: SHAPE`, and refuse
# the unit marked `refused` (a parenthesised aggregate initialiser, which clang 14 cannot parse),
# saying why.
text_root = os.path.join(here, "text_pass")
text_work = os.path.join(work, "text_pass")
generated = os.path.join(text_work, "generated")
os.makedirs(generated)
with open(os.path.join(generated, "generated_names.h"), "w") as f:
    f.write("#pragma once\n\n// Generated by the build: a macro in lower case that hides a braced initialiser.\n"
            "#define made_names Names{Kept{}, Kept{}}\n")
unit_options = {"macro_from_the_command_line.cpp": ["-Dgiven(c)=if (c)"],
                "macro_from_a_generated_header.cpp": [f"-I{generated}"]}
units = sorted(n for n in os.listdir(text_root) if n.endswith(".cpp"))
with open(os.path.join(text_work, "compile_commands.json"), "w") as f:
    json.dump([{"directory": text_work, "file": os.path.join(text_root, n),
                "arguments": [cxx, "-std=c++20", "-I" + os.path.join(here, "library"), f"-I{root}",
                              *unit_options.get(n, []), "-c", os.path.join(text_root, n)]}
               for n in units], f)
run = subprocess.run([checker, "-p", text_work, "--root", text_root, "--jobs", "2"], capture_output=True, text=True,
                     timeout=300)
text_found = set()
for line in run.stdout.splitlines():
    m = re.match(r"^(\S+?):(\d+):\d+: (\S+?):", line)
    if m:
        text_found.add((m[1], int(m[2]), m[3]))
missed = []
for name in units:
    with open(os.path.join(text_root, name)) as f:
        for number, text in enumerate(f, 1):
            marked = re.search(r"// (flagged: (\S+)|refused)$", text.rstrip())
            if not marked:
                continue
            if marked[2] and (name, number, marked[2]) not in text_found:
                missed.append(f"{name}:{number}: not flagged as {marked[2]}")
            if marked[1] == "refused" and not re.search(
                    rf"^check-coroutine-shapes: {re.escape(name)}:{number}:\d+: .*parenthesised aggregate initialiser",
                    run.stderr, re.M):
                missed.append(f"{name}:{number}: not refused as a parenthesised aggregate initialiser")
            text_found.discard((name, number, marked[2]))
for extra in sorted(text_found):
    missed.append(f"flagged an unmarked line: {extra}")
if run.returncode != 2 or missed:
    failures.append(f"the text pass: exit {run.returncode} (2 expected); " + "; ".join(missed) +
                    f"\n{run.stdout}{run.stderr}")
else:
    print(f"the text pass sent each of the {len(units)} units of its forms to the parser", flush=True)

status, out, err = run_check(broken)
if status != 2 or "did not parse" not in err:
    failures.append(f"a translation unit that does not parse: exit {status}, not 2\n{out}{err}")

program = os.path.join(work, "await_in_condition")
runtime = [os.path.join(root, "core/runtime", n) for n in ("TaskState.cpp", "ManualExecutor.cpp", "Clock.cpp",
                                                          "TimerSchedule.cpp")]
build = subprocess.run([cxx, "-std=c++20", "-O2", f"-I{root}", os.path.join(here, "await_in_condition.cpp"), *runtime,
                        "-pthread", "-o", program], capture_output=True, text=True, timeout=300)
if build.returncode != 0:
    failures.append(f"the first shape's program did not build:\n{build.stderr[-4000:]}")
else:
    ran = subprocess.run([program], capture_output=True, text=True, timeout=60)
    guarded = ran.returncode < 0 and "does not hold its own promise" in ran.stderr
    right = ran.returncode == 0 and "ran right" in ran.stdout
    print(f"the first shape built with {cxx}: " + ("stopped by the frame check" if guarded else
          "ran right" if right else f"exit {ran.returncode}"), flush=True)
    if not (guarded or right):
        failures.append(f"the first shape ran wrong without being stopped: exit {ran.returncode}\n"
                        f"{ran.stdout}{ran.stderr}")

for failure in failures:
    print("FAIL:", failure, file=sys.stderr)
sys.exit(1 if failures else 0)
