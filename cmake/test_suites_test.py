#!/usr/bin/env python3
"""The suite lists' own test: many processes that list the suites of one test binary at once (as
concurrent ctest runs do, scripts/stress starts many) each read the whole list, never another's
half-written one.

    python3 cmake/test_suites_test.py     # CTest runs it as scripts.SuiteLists
"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SUITES = 400
PROCESSES = 16
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")

# Lists the suites as ctest's include file does, then counts the suites the list it reads holds.
READER = """\
include([==[{module}]==])
velto_list_test_suites([==[{binary}]==] fake [==[{folder}]==] "" [==[{list}]==])
file(STRINGS [==[{list}]==] lines REGEX "^add_test")
list(LENGTH lines count)
message("${{count}}")
"""


class SuiteListsTest(unittest.TestCase):
    def test_every_reader_sees_the_whole_list_while_others_make_it(self):
        with tempfile.TemporaryDirectory() as folder:
            listing = os.path.join(folder, "listing.txt")
            with open(listing, "w") as out:
                out.write("".join(f"Suite{i}.\n  Test\n" for i in range(SUITES)))
            binary = os.path.join(folder, "fake_tests")
            with open(binary, "w") as out:
                out.write(f"#!/bin/sh\ncat '{listing}'\n")
            os.chmod(binary, 0o755)
            reader = os.path.join(folder, "reader.cmake")
            with open(reader, "w") as out:
                out.write(READER.format(module=os.path.join(HERE, "VeltoTestSuites.cmake"), binary=binary,
                                        folder=folder, list=os.path.join(folder, "fake.suites.cmake")))
            for round in range(3):
                # A binary newer than its list: every reader finds the list stale, or being made.
                os.utime(binary)
                readers = [subprocess.Popen([CMAKE, "-P", reader], stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT, text=True) for _ in range(PROCESSES)]
                outputs = [r.communicate()[0].strip() for r in readers]
                with self.subTest(round=round):
                    self.assertEqual(outputs, [str(SUITES)] * PROCESSES)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:])
