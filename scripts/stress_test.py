#!/usr/bin/env python3
"""The stress script's own test: it runs scripts/stress (or the script STRESS_SCRIPT names) in a
small CMake project of its own, whose suites end every way a suite can (scripts/
stress_sample_tests.cpp: pass, fail in a table row, skip, skip only outside CI, abort, die of
SIGSEGV, hang until CTest's time limit ends them, and run no test at all) beside a test binary that
is missing and one that cannot list its tests, registered as the project registers its own. The
real cmake and ctest configure and run it, so the script reads what this CTest really writes. A
second project holds only suites that skip, for a run without a pattern that tests nothing.

    python3 scripts/stress_test.py        # CTest runs it as scripts.Stress

STRESS_SAMPLE_TESTS names the sample suites' binary (CTest sets it; by hand it is taken from
build/default).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
STRESS = os.environ.get("STRESS_SCRIPT", os.path.join(HERE, "stress"))
SAMPLE = os.environ.get("STRESS_SAMPLE_TESTS", os.path.join(TOP, "build", "default", "stress_sample_tests"))
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")

# Each sample suite as one CTest test "sample.<Suite>", as cmake/VeltoTestSuites.cmake registers
# a suite; a missing binary and one that cannot list its tests as cmake/VeltoModule.cmake and
# cmake/VeltoTestSuites.cmake register them. Hangs gets CTest's time limit once it is inside the
# test that never ends (so that CTest has its name when it ends it); OnPurpose is skipped by CTest;
# Empty's filter matches no test of the binary.
HEAD = textwrap.dedent("""\
    cmake_minimum_required(VERSION 3.25)
    project(stress_sample NONE)
    enable_testing()
    """)
ON_PURPOSE = textwrap.dedent("""\
    add_test(NAME sample.OnPurpose COMMAND "${STRESS_SAMPLE_TESTS}" --gtest_filter=Passes.*)
    set_tests_properties(sample.OnPurpose PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  PASSED  \\\\]")
    """)
PROJECT = HEAD + textwrap.dedent("""\
    foreach(suite Passes Fails Skips NeedsCI Aborts Segfaults Hangs)
      add_test(NAME sample.${suite} COMMAND "${STRESS_SAMPLE_TESTS}" --gtest_filter=${suite}.*)
    endforeach()
    add_test(NAME sample.Empty COMMAND "${STRESS_SAMPLE_TESTS}" --gtest_filter=NoSuchSuite.*)
    set_tests_properties(sample.Hangs PROPERTIES TIMEOUT 3600
                         TIMEOUT_AFTER_MATCH "1;\\\\[ RUN      \\\\] Hangs\\\\.forever")
    add_test([==[gone.NOT_BUILT]==] [==[gone_tests_NOT_BUILT]==])
    add_test([==[mute.NOT_LISTED]==] "${CMAKE_COMMAND}" -E false)
    """) + ON_PURPOSE
# Every suite of it skips: one test by test, one as CTest's skip.
ALL_SKIP_PROJECT = HEAD + textwrap.dedent("""\
    add_test(NAME sample.Skips COMMAND "${STRESS_SAMPLE_TESTS}" --gtest_filter=Skips.*)
    """) + ON_PURPOSE

PROBLEM_KINDS = ("FAILED", "CRASHED", "TIMED OUT", "NOT RUN", "CTEST")


def tables(said):
    """The summary's tables: (problem rows, skip rows), each row a list of its cells."""
    problems, skips = [], []
    for line in said.splitlines():
        if not line.startswith("| ") or line.startswith("| suite |"):
            continue
        cells = [c.strip() for c in line.strip("|").split("|")]
        (problems if len(cells) == 6 else skips).append(cells)
    return problems, skips


def make_project(top, text):
    """Configures the project `text` in the folder `top`, with a copy of the script beside it."""
    os.makedirs(os.path.join(top, "scripts"))
    shutil.copy(STRESS, os.path.join(top, "scripts", "stress"))
    shutil.copy(os.path.join(TOP, "CMakePresets.json"), top)
    with open(os.path.join(top, "CMakeLists.txt"), "w") as f:
        f.write(text)
    subprocess.run([CMAKE, "--preset", "default", f"-DSTRESS_SAMPLE_TESTS={SAMPLE}"], cwd=top, check=True,
                   stdout=subprocess.DEVNULL)


class StressScriptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(SAMPLE):
            raise AssertionError(f"{SAMPLE} is not built (cmake --build build/default --target stress_sample_tests)")
        cls.top = tempfile.mkdtemp(prefix="stress-test-")
        make_project(cls.top, PROJECT)
        cls.all_skip = os.path.join(cls.top, "all-skip")
        make_project(cls.all_skip, ALL_SKIP_PROJECT)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def stress(self, *args, cwd=None, top=None, path=None):
        """(exit status, what it said) of one round of the script of the project in `top` (the
        sample project by default) with `args`; the reports go in the test's folder unless `args`
        names one. `path` goes before the PATH the script finds its programs in."""
        top = top or self.top
        env = dict(os.environ)
        env.pop("CI", None)  # the script itself sets it
        if path is not None:
            env["PATH"] = path + os.pathsep + env.get("PATH", "")
        out = [] if "-o" in args else ["-o", tempfile.mkdtemp(prefix="out-", dir=self.top)]
        run = subprocess.run([sys.executable, os.path.join(top, "scripts", "stress"), "-r", "1", "-c", "all",
                              *out, *args], cwd=cwd or top, env=env, capture_output=True, text=True)
        return run.returncode, run.stdout + run.stderr

    def test_every_ending_is_named_and_told_apart(self):
        status, said = self.stress("-k", "2", "-j", "4", "-o", os.path.join(self.top, "out-all"))
        self.assertEqual(status, 1, said)
        for line in ("FAILED round 1: sample.Fails  Fails.rows  [row: second row]",
                     "FAILED round 1: sample.NeedsCI  NeedsCI.one",
                     "xdotool is not installed (in CI)",
                     "CRASHED round 1: sample.Aborts  Aborts.second  (Subprocess aborted)",
                     "CRASHED round 1: sample.Segfaults  Segfaults.one  (SEGFAULT)",
                     "TIMED OUT round 1: sample.Hangs  Hangs.forever",
                     "NOT RUN round 1: gone.NOT_BUILT",
                     "its test binary is not built: Unable to find executable",
                     "NOT RUN round 1: mute.NOT_LISTED",
                     "its test binary could not list its tests",
                     "NOT RUN round 1: sample.Empty  (the whole suite)  (its test binary ran no test)",
                     "22 suite runs, 4 failed, 4 crashed, 2 timed out, 6 not run; 4 passed, 2 skipped whole, 4 skipped tests"):
            self.assertIn(line, said)
        problems, skips = tables(said)
        self.assertCountEqual([(suite, test, how, times) for suite, test, _, how, times, _ in problems], [
            ("sample.Fails", "Fails.rows", "failed", "2"),
            ("sample.NeedsCI", "NeedsCI.one", "failed", "2"),
            ("sample.Aborts", "Aborts.second", "crashed (Subprocess aborted)", "2"),
            ("sample.Segfaults", "Segfaults.one", "crashed (SEGFAULT)", "2"),
            ("sample.Hangs", "Hangs.forever", "timed out", "2"),
            ("gone.NOT_BUILT", "(the whole suite)",
             "not run (its test binary is not built: Unable to find executable)", "2"),
            ("mute.NOT_LISTED", "(the whole suite)", "not run (its test binary could not list its tests)", "2"),
            ("sample.Empty", "(the whole suite)", "not run (its test binary ran no test)", "2"),
        ])
        self.assertCountEqual(skips, [
            ["sample.Fails", "Fails.last", "skipped after a failure", "2"],
            ["sample.Skips", "Skips.one", "no display here", "2"],
            ["sample.OnPurpose", "(the whole suite)", "SKIP_REGULAR_EXPRESSION_MATCHED", "2"],
        ])
        for line in said.splitlines():
            if line.startswith(PROBLEM_KINDS):
                for test in ("Passes.one", "Fails.first", "Fails.last", "Aborts.first", "Hangs.first", "Skips.one"):
                    self.assertNotIn(test, line)

    def test_a_clean_run_lists_its_skips_and_takes_a_relative_report_folder(self):
        elsewhere = os.path.join(self.top, "elsewhere")
        os.makedirs(elsewhere)
        status, said = self.stress("-k", "2", "-o", "reports", r"sample\.(Passes|Skips)$", cwd=elsewhere)
        self.assertEqual(status, 0, said)
        self.assertIn("no failures", said)
        self.assertIn("4 suite runs, 0 failed, 0 crashed, 0 timed out, 0 not run; 4 passed", said)
        self.assertEqual(tables(said), ([], [["sample.Skips", "Skips.one", "no display here", "2"]]))
        self.assertIn(os.path.join(elsewhere, "reports"), said)

    def test_a_pattern_that_ran_nothing_is_named_beside_one_that_ran(self):
        status, said = self.stress(r"sample\.Passes", r"sample\.Nothing", r"gone\.Suite", r"sample\.Skips")
        self.assertEqual(status, 1, said)
        missing = "no suite matches it; CTest lists test binaries it cannot run: gone.NOT_BUILT, mute.NOT_LISTED"
        self.assertIn(rf"RAN NOTHING: 'sample\.Nothing': {missing}", said)
        self.assertIn(rf"RAN NOTHING: 'gone\.Suite': {missing}", said)
        self.assertIn(r"RAN NOTHING: 'sample\.Skips': none of its suites ran a test", said)
        self.assertNotIn(r"RAN NOTHING: 'sample\.Passes'", said)
        self.assertIn("3 patterns ran nothing", said)

    def test_a_ctest_that_writes_no_report_is_a_failure(self):
        status, said = self.stress("-p", "nosuch", r"sample\.Passes")
        self.assertEqual(status, 1, said)
        self.assertIn("CTEST round 1: (CTest)  (the whole run)", said)
        self.assertIn("no readable report", said)
        self.assertIn("nosuch", said)  # CTest's own words

    def test_a_ctest_that_exits_with_an_error_no_suite_shows_is_a_failure(self):
        # A CTest that runs the suites as the real one does and then exits with an error: every
        # suite in its report passed.
        bin_dir = os.path.join(self.top, "failing-ctest")
        os.makedirs(bin_dir, exist_ok=True)
        wrapper = os.path.join(bin_dir, "ctest")
        with open(wrapper, "w") as f:
            f.write(textwrap.dedent(f"""\
                #!/bin/sh
                "{shutil.which("ctest")}" "$@" || exit
                case " $* " in *" --output-junit "*) exit 8 ;; esac
                """))
        os.chmod(wrapper, 0o755)
        status, said = self.stress(r"sample\.Passes$", path=bin_dir)
        self.assertEqual(status, 1, said)
        self.assertIn("CTEST round 1: (CTest)  (the whole run)  "
                      "(CTest exited 8; its report shows no suite that did not pass)", said)
        self.assertIn("1 suite runs, 0 failed, 0 crashed, 0 timed out, 0 not run, 1 CTest errors; 1 passed", said)
        self.assertNotIn("no failures", said)

    def test_a_run_without_a_pattern_that_tested_nothing_is_a_failure(self):
        status, said = self.stress("-k", "2", top=self.all_skip)
        self.assertEqual(status, 1, said)
        self.assertIn("RAN NOTHING: no suite ran a test (they could not run, or skipped every test)", said)
        self.assertIn("4 suite runs, 0 failed, 0 crashed, 0 timed out, 0 not run; 2 passed, 2 skipped whole", said)
        self.assertNotIn("no failures", said)


if __name__ == "__main__":
    unittest.main()
