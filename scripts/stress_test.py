#!/usr/bin/env python3
"""The stress script's own test: it runs scripts/stress (or the script STRESS_SCRIPT names) for one
round against a fake `ctest` on PATH that writes a prepared CTest JUnit report, prints a prepared
GoogleTest log and exits with a prepared status, and checks what the script concluded.

    python3 scripts/stress_test.py        # CTest runs it as scripts.Stress
"""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
STRESS = os.environ.get("STRESS_SCRIPT", os.path.join(HERE, "stress"))

# Answers `ctest -N` with nothing; a run writes $FAKE_CASE/junit.xml where --output-junit says,
# prints $FAKE_CASE/log.txt and exits with the number in $FAKE_CASE/rc.
FAKE_CTEST = textwrap.dedent("""\
    #!/usr/bin/env python3
    import os, shutil, sys
    case = os.environ["FAKE_CASE"]
    args = sys.argv[1:]
    if "-N" in args:
        sys.exit(0)
    shutil.copyfile(os.path.join(case, "junit.xml"), args[args.index("--output-junit") + 1])
    with open(os.path.join(case, "log.txt")) as log:
        sys.stdout.write(log.read())
    with open(os.path.join(case, "rc")) as rc:
        sys.exit(int(rc.read()))
    """)


def junit(*cases):
    """A CTest JUnit report of (name, status, inner XML, output) cases."""
    body = "".join(
        f'\t<testcase name="{name}" classname="{name}" time="0.1" status="{status}">\n'
        f"\t\t{inner}\n\t\t<system-out>{output}</system-out>\n\t</testcase>\n"
        for name, status, inner, output in cases)
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="velto" tests="{len(cases)}">\n{body}</testsuite>\n'


PASSING_SUITE = ("m.Good", "run", "", "[ RUN      ] Good.one\n[       OK ] Good.one (1 ms)\n")

# A failing suite whose last test was skipped: the failure is Mixed.fails, in its second row.
MIXED_OUTPUT = textwrap.dedent("""\
    [==========] Running 3 tests from 1 test suite.
    [ RUN      ] Mixed.passes
    [       OK ] Mixed.passes (0 ms)
    [ RUN      ] Mixed.fails
    ../../src/m/mixed_test.cpp:20: Failure
    Expected equality of these values:
      count
        Which is: 3
    Google Test trace:
    ../../src/m/mixed_test.cpp:18: second row
    [  FAILED  ] Mixed.fails (2 ms)
    [ RUN      ] Mixed.skipped
    ../../src/m/mixed_test.cpp:30: Skipped
    no display here
    [  SKIPPED ] Mixed.skipped (0 ms)
    [==========] 3 tests from 1 test suite ran. (2 ms total)
    [  PASSED  ] 1 test.
    [  SKIPPED ] 1 test, listed below:
    [  SKIPPED ] Mixed.skipped
    [  FAILED  ] 1 test, listed below:
    [  FAILED  ] Mixed.fails

     1 FAILED TEST
    """)

# A process that died inside a test: no verdict follows its RUN line.
CRASH_OUTPUT = textwrap.dedent("""\
    [ RUN      ] Dies.first
    [       OK ] Dies.first (0 ms)
    [ RUN      ] Dies.second
    Segmentation fault
    """)

CASES = [
    # name, report, CTest's exit status, CTest's log, expected exit, failures the script must name,
    # names it must not print as failing
    ("every suite passed", junit(PASSING_SUITE), 0, "100% tests passed\n", 0, [], ["FAIL"]),
    ("a missing test binary",
     junit(PASSING_SUITE,
           ("m.Gone", "notrun", '<skipped message="Unable to find executable"/>',
            "Unable to find executable: /build/src/m/m_tests")),
     8, "Unable to find executable: /build/src/m/m_tests\n1/2 Test #2: m.Gone ***Not Run\n", 1,
     ["FAIL round 1: m.Gone", "Unable to find executable"], []),
    ("a suite skipped on purpose",
     junit(PASSING_SUITE, ("m.Skipped", "notrun", '<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>', "")),
     0, "100% tests passed\n", 0, [], ["FAIL"]),
    ("CTest failing although its report shows none", junit(PASSING_SUITE), 8,
     "Errors while running CTest\n", 1, ["FAIL round 1: (CTest)", "CTest exited 8", "Errors while running CTest"],
     []),
    ("a failing suite whose last test was skipped",
     junit(PASSING_SUITE, ("m.Mixed", "fail", '<failure message="Failed"/>', MIXED_OUTPUT)), 8,
     "The following tests FAILED:\n", 1,
     ["FAIL round 1: m.Mixed  Mixed.fails  [row: second row]", "| m.Mixed | Mixed.fails | second row | 1 | 1 |"],
     ["Mixed.skipped", "Mixed.passes", "(CTest)"]),
    ("a test binary that died inside a test",
     junit(PASSING_SUITE, ("m.Dies", "fail", '<failure message="SEGFAULT"/>', CRASH_OUTPUT)), 8,
     "The following tests FAILED:\n", 1,
     ["FAIL round 1: m.Dies  Dies.second", "(the process ended inside this test: SEGFAULT)"], ["Dies.first"]),
]


class StressScriptTest(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory(prefix="stress-test-") as top:
            bin_dir = os.path.join(top, "bin")
            os.makedirs(bin_dir)
            fake = os.path.join(bin_dir, "ctest")
            with open(fake, "w") as f:
                f.write(FAKE_CTEST)
            os.chmod(fake, 0o755)
            for i, (name, report, rc, log, expected_exit, named, not_named) in enumerate(CASES):
                with self.subTest(name):
                    case = os.path.join(top, f"case{i}")
                    os.makedirs(case)
                    for leaf, text in (("junit.xml", report), ("log.txt", log), ("rc", str(rc))):
                        with open(os.path.join(case, leaf), "w") as f:
                            f.write(text)
                    env = dict(os.environ, FAKE_CASE=case, PATH=bin_dir + os.pathsep + os.environ["PATH"])
                    run = subprocess.run(
                        [sys.executable, STRESS, "-r", "1", "-k", "1", "-c", "all", "-o", os.path.join(case, "out")],
                        env=env, capture_output=True, text=True)
                    said = run.stdout + run.stderr
                    self.assertEqual(run.returncode, expected_exit, said)
                    for text in named:
                        self.assertIn(text, said)
                    for line in said.splitlines():
                        for text in not_named:
                            self.assertFalse(text in line and (line.startswith("FAIL") or line.startswith("|")),
                                             f"{text!r} named as failing: {line}")


if __name__ == "__main__":
    unittest.main()
