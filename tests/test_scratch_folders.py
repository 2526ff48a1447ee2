"""The unit tests' scratch folders remove themselves: a whole run of the unit tests, given a
temporary folder of its own, leaves it as empty as it found it, whether each test passed or not."""

import os
import shutil
import subprocess
import tempfile
import unittest

UNIT_TESTS = os.environ.get("UNIT_TESTS", os.path.join(os.path.dirname(__file__), "..", "build",
                                                       "unit_tests"))


class ScratchFolderTest(unittest.TestCase):
    def test_a_run_of_the_unit_tests_leaves_no_folder_behind(self):
        temporary = tempfile.mkdtemp(prefix="jobfact-scratch-count-")
        self.addCleanup(shutil.rmtree, temporary, True)
        env = dict(os.environ, TMPDIR=temporary)
        done = subprocess.run([UNIT_TESTS, "--gtest_brief=1"], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=540)
        output = done.stdout.decode(errors="replace")
        self.assertIn("tests from", output)  # the tests ran (their own outcome is told elsewhere)
        left = [os.path.join(root, name) for root, folders, files in os.walk(temporary)
                for name in folders + files]
        self.assertEqual(left, [], output[-2000:])


if __name__ == "__main__":
    unittest.main()
