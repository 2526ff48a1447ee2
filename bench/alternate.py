#!/usr/bin/python3
"""Times commands alternated, round after round (A B C A B C ...), so that a change in the machine's
load falls on every command alike, and writes hyperfine's JSON shape with each run's wall, user and
system time (the process's own and its children's, from wait4).

Usage: alternate.py --runs N [--warmup N] [--prepare COMMAND] --export-json FILE \\
           -n NAME COMMAND [-n NAME COMMAND ...]

Commands are split on blanks (no shell), as hyperfine -N does; their output is thrown away. A
command that begins "env -i NAME=VALUE ..." starts the program after the settings itself, with those
variables alone, as env would: env's own start (about 2.7 ms here, an exec more) is not the
program's time, and the floor beside it starts without one. The prepare command runs before every
run of every command, outside the timing.
"""

import argparse
import json
import os
import shlex
import statistics
import subprocess
import time


def without_env(argv):
    """argv and the environment to run it in: "env -i NAME=VALUE ... PROGRAM ..." becomes PROGRAM
    with just those variables; any other command keeps this process's environment (None)."""
    if argv[:2] != ["env", "-i"]:
        return argv, None
    settings, rest = {}, argv[2:]
    while rest and "=" in rest[0] and not rest[0].startswith("="):
        name, value = rest[0].split("=", 1)
        settings[name] = value
        rest = rest[1:]
    if not rest:
        raise SystemExit("alternate.py: no program after %s" % shlex.join(argv))
    return rest, settings


def run(argv):
    """Wall, user and system seconds of one run of argv."""
    program, settings = without_env(argv)
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        child = subprocess.Popen(program, stdin=subprocess.DEVNULL, stdout=null, stderr=null,
                                 env=settings)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit("alternate.py: %s exited with %d" % (shlex.join(argv), child.returncode))
    return wall, usage.ru_utime, usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--warmup", type=int, default=0)
    parser.add_argument("--prepare")
    parser.add_argument("--export-json", required=True)
    parser.add_argument("-n", nargs=2, action="append", metavar=("NAME", "COMMAND"), required=True)
    args = parser.parse_args()
    commands = [(name, command.split()) for name, command in args.n]
    prepare = args.prepare.split() if args.prepare else None
    times = {name: [] for name, _ in commands}
    for round_number in range(args.warmup + args.runs):
        for name, argv in commands:
            if prepare:
                subprocess.run(prepare, check=True, stdout=subprocess.DEVNULL)
            measured = run(argv)
            if round_number >= args.warmup:
                times[name].append(measured)
    results = []
    for name, argv in commands:
        wall = [t[0] for t in times[name]]
        user = [t[1] for t in times[name]]
        system = [t[2] for t in times[name]]
        results.append({
            "command": name, "argv": argv, "times": wall, "user_times": user, "system_times": system,
            "mean": statistics.mean(wall), "median": statistics.median(wall), "min": min(wall),
            "stddev": statistics.stdev(wall) if len(wall) > 1 else 0,
            "user": statistics.mean(user), "system": statistics.mean(system),
            "cpu_median": statistics.median(u + s for u, s in zip(user, system)),
        })
    with open(args.export_json, "w") as f:
        json.dump({"results": results}, f, indent=1)


if __name__ == "__main__":
    main()
