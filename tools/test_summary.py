#!/usr/bin/python3
"""What a test run did not test: the steps of tools/test-all.sh with their
times, every step that was skipped or degraded and why, and every test that
ctest or GoogleTest skipped. The run's record lives in build/test-summary/.

    test_summary.py start [SINCE]              a new run, begun at SINCE (epoch seconds; now)
    test_summary.py step NAME SECONDS STATUS   a step's time and exit code
    test_summary.py note KIND TEXT             skipped | degraded | blocked | untested | ran | failed
    test_summary.py ctest BUILD_FOLDER         a ctest run whose skips count
    test_summary.py pc RUN STATUS RAN FAILED   a run of the emulated PC (tools/pc/pc.sh run RUN,
                                               exit code STATUS), stage by stage: RAN where its
                                               job ran, FAILED naming the job where it failed
    test_summary.py report                     prints the summary

KIND untested is something the product needs tested that was not, where
the machine could have tested it: with CI=true in the environment, `report`
then fails (exit 1). KIND blocked is a part that this machine cannot test;
the summary says so as loudly, but the run does not fail for it. KIND ran
says on which build and where a suite ran; KIND failed names what failed
where the step's own log is not at hand (inside the emulated PC), with the
last lines of what says why; KIND stage is one stage of the emulated PC."""

import os
import re
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RECORD = ROOT / "build" / "test-summary"
STEPS = RECORD / "steps.tsv"
NOTES = RECORD / "notes.tsv"
CTESTS = RECORD / "ctest.tsv"
STARTED = RECORD / "started"

KINDS = ("skipped", "degraded", "blocked", "untested", "ran", "failed", "stage")
# The last lines of a log that a failure's note shows.
CAUSE_LINES = 12
SECTION = re.compile(r'^\d+/\d+ Test: (\S+)$')
SKIPPED_TEST = re.compile(r'^\[  SKIPPED \] (\S+\.\S+) \(')


def append(path, *fields):
    RECORD.mkdir(parents=True, exist_ok=True)
    with path.open("a", encoding="utf-8") as f:
        f.write("\t".join(str(field).replace("\t", " ").replace("\n", " ") for field in fields) + "\n")


def rows(path):
    if not path.exists():
        return []
    return [line.split("\t") for line in path.read_text(encoding="utf-8").splitlines() if line]


def last_lines(path):
    """The last non-empty lines of a log, without a console's control
    characters; none where there is no such file."""
    try:
        text = Path(path).read_text(encoding="utf-8", errors="replace")
    except OSError:
        return []
    lines = [re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|[\x00-\x08\x0b-\x1f\x7f]", "", line).rstrip()
             for line in text.splitlines()]
    return [line[:300] for line in lines if line.strip()][-CAUSE_LINES:]


def ctest_failures(path):
    """The tests that a ctest run's output names as failed."""
    try:
        text = Path(path).read_text(encoding="utf-8", errors="replace")
    except OSError:
        return []
    return [line.strip() for line in text.splitlines()
            if re.match(r'^\s*[0-9]+ - .*\((Failed|Timeout|Not Run|SEGFAULT|Exception)', line)]


def pc_run(run, status, ran, failed):
    """Notes for a run of the emulated PC from the stages it recorded as they
    happened (RUN/stage, tools/pc/pc.sh): each stage reached, the suite's run
    only where its job ended, and the stage that failed with the end of the
    log that says why."""
    run = Path(run)
    stages = {}
    try:
        lines = (run / "stage").read_text(encoding="utf-8", errors="replace").splitlines()
    except OSError:
        lines = []
    for line in lines:
        when, name, detail = (line.split("\t") + ["", ""])[:3]
        if re.fullmatch(r"[0-9]+", when):
            stages.setdefault(name, (int(when), detail))

    def stage(text):
        append(NOTES, "stage", f"the emulated PC: {text}")

    def fail(text, log, what):
        why = last_lines(log)
        append(NOTES, "failed", f"{text}; {what} ({log}) ends with:" if why else f"{text} ({what}, {log}: empty)", *why)

    def took(name, since):
        seconds = stages[name][0] - stages[since][0] if since in stages else -1
        return f" ({seconds} s later)" if seconds >= 0 else ""

    if "guest-reused" in stages:
        stage(f"its guest already made, used ({stages['guest-reused'][1]})")
    elif "guest-made" in stages:
        stage(f"its guest made in {stages['guest-made'][1]}")
    elif "guest-failed" in stages:
        stage(f"its guest not made ({stages['guest-failed'][1]})")
        return fail(f"the emulated PC's guest could not be made ({stages['guest-failed'][1]})",
                    run / "guest.log", "what making it printed")
    if "boot" not in stages:
        stage(f"not started (pc.sh ended with exit code {status})")
        return append(NOTES, "failed", f"the emulated PC was not started: pc.sh ended with exit code {status} "
                      "before it booted the PC (the step's log has its messages)")
    if "timed-out" in stages:
        end = f"the PC did not end within {stages['timed-out'][1]}"
    elif "ended-early" in stages:
        end = f"the PC ended ({stages['ended-early'][1]}) without the job's exit code"
    else:
        end = f"pc.sh ended with exit code {status}"
    stage(f"started ({stages['boot'][1]})")
    if "booted" not in stages:
        stage(f"did not boot to its job: {end}")
        return fail(f"the emulated PC did not boot to its job: {end}", run / "console.log", "its console")
    stage("booted, its job started" + took("booted", "boot"))
    if "job-ended" not in stages:
        stage(f"its job did not end: {end}")
        log, what = (run / "output", "its output") if last_lines(run / "output") else (run / "console.log", "its console")
        return fail(f"{failed}: the job did not end: {end}", log, what)
    ended = stages["job-ended"][1]
    stage(f"its job ended with {ended}" + took("job-ended", "booted"))
    append(NOTES, "ran", ran)
    if ended != "exit code 0":
        if tests := ctest_failures(run / "output"):
            append(NOTES, "failed", f"{failed} ({ended}): {';'.join(tests)}")
        else:
            fail(f"{failed} ({ended})", run / "output", "its output")


def ctest_skips(folder):
    """(ctest test, what was skipped, why) from a ctest run's full log:
    GoogleTest cases skipped inside a test program, unittest's skips, and
    programs that ended with their skip code. The log records those as
    passed, so every such program says why on a line "SKIPPED: <why>"."""
    log = Path(folder) / "Testing" / "Temporary" / "LastTest.log"
    if not log.exists():
        return [(str(folder), "the whole ctest run", "it left no log")]
    skips = []
    test, reason = "?", ""
    lines = log.read_text(encoding="utf-8", errors="replace").splitlines()
    for i, line in enumerate(lines):
        if match := SECTION.match(line):
            test, reason = match.group(1), ""
        elif line.endswith(": Skipped") and i + 1 < len(lines):
            reason = lines[i + 1].strip()
        elif match := SKIPPED_TEST.match(line):
            skips.append((test, match.group(1), reason or "no reason given"))
            reason = ""
        elif line.startswith("SKIPPED:"):
            skips.append((test, "the test program", line[len("SKIPPED:"):].strip()))
        elif m := re.search(r'\bOK \(skipped=(\d+)\)', line):
            skips.append((test, f"{m.group(1)} Python test case(s)", "skipped by unittest"))
    return skips


def minutes(seconds):
    whole = int(float(seconds))
    return f"{whole // 60:3d} min {whole % 60:02d} s"


def report():
    steps = rows(STEPS)
    # kind, text and the lines that show why, if any.
    notes = [(row[0], row[1], row[2:]) for row in rows(NOTES)]
    print()
    print("==== What this test run did ====")
    for name, seconds, status in steps:
        print(f"  {name:<44} {minutes(seconds)}{'' if status == '0' else '   FAILED (' + status + ')'}")
    if STARTED.exists():
        # The run's own time, not the steps' sum: a step may run beside others.
        print(f"  {'in all':<44} {minutes(time.time() - float(STARTED.read_text()))}")
    stages = [text for kind, text, _ in notes if kind == "stage"]
    if stages:
        print("==== The emulated PC, stage by stage ====")
        for text in stages:
            print(f"  {text}")
    ran = [text for kind, text, _ in notes if kind == "ran"]
    if ran:
        print("==== Where the suites ran ====")
        for text in ran:
            print(f"  {text}")
    failed = [(text, why) for kind, text, why in notes if kind == "failed"]
    if failed:
        print("==== What failed ====")
        for text, why in failed:
            print(f"  FAILED: {text}")
            for line in why:
                print(f"      {line}")
    print("==== What it skipped or tested otherwise ====")
    said = False
    for kind, text, _ in notes:
        if kind in ("ran", "failed", "stage"):
            continue
        print(f"  {kind.upper()}: {text}")
        said = True
    for folder in dict.fromkeys(folder for (folder,) in rows(CTESTS)):
        for test, what, why in ctest_skips(folder):
            print(f"  SKIPPED in {Path(folder).name}: {test}: {what}: {why}")
            said = True
    if not said:
        print("  nothing")
    untested = [text for kind, text, _ in notes if kind == "untested"]
    if untested and os.environ.get("CI") == "true":
        print("==== CI=true: the run fails, because the product was not tested in full ====")
        return 1
    return 0


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command, args = argv[1], argv[2:]
    if command == "start" and len(args) <= 1:
        RECORD.mkdir(parents=True, exist_ok=True)
        for path in (STEPS, NOTES, CTESTS):
            path.unlink(missing_ok=True)
        STARTED.write_text(args[0] if args else str(time.time()))
    elif command == "step" and len(args) == 3:
        append(STEPS, *args)
    elif command == "note" and len(args) == 2 and args[0] in KINDS:
        append(NOTES, *args)
    elif command == "pc" and len(args) == 4:
        pc_run(*args)
    elif command == "ctest" and len(args) == 1:
        append(CTESTS, Path(args[0]).resolve())
    elif command == "report" and not args:
        return report()
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
