"""A step of the job that fails with an exception: the job goes on with the next step, ends with
its usual exit code, and the run log names the step that failed and what it threw. The steps are made to throw by a
build of the job for tests (THROWING_STEP), which takes the step's name as its argument."""

import datetime
import os
import shutil
import subprocess
import tempfile
import unittest

from job_scratch import Job, cut_off, invoice

THROWING_STEP = os.environ.get("THROWING_STEP",
                               os.path.join(os.path.dirname(__file__), "..", "build",
                                            "tests", "throwing_step"))


class StepFailureTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="jobfact-step-")
        self.addCleanup(shutil.rmtree, self.base, True)
        self.fresh()

    def fresh(self):
        """A new installation with one recent document, and no log yet."""
        self.home = tempfile.mkdtemp(dir=self.base)
        self.s = Job(self.home)
        self.s.put("Nuro.ini", b"[Empresa]\r\nNIF=B1\r\n")
        day = (cut_off() + datetime.timedelta(days=3)).isoformat()
        self.s.put("DOCUMENT/a.xml", invoice(day))
        self.log = os.path.join(self.home, "run.log")

    def run_step(self, step, **extra):
        """Exit code, console and the facts of this run's record (without the run's id)."""
        env = self.s.environment(JOBFACT_LOG=self.log, **extra)
        done = subprocess.run([THROWING_STEP, step], env=env, cwd=self.home, capture_output=True,
                              timeout=60)
        with open(self.log, encoding="utf-8") as f:
            facts = [line.split("] ", 1)[1] for line in f.read().splitlines()]
        last = max(i for i, fact in enumerate(facts) if fact.endswith(": inici"))
        return done.returncode, done.stdout.decode("latin-1"), facts[last:]

    def test_the_job_goes_on_after_a_failed_step(self):
        # step made to throw, the fact right before its line, the fact right after it
        cases = [
            ("selecció", "data de tall: ", "documents: 0 llistats, 0 seleccionats, 0 no llegits"),
            ("fitxers de treball", "documents: 1 llistat, 1 seleccionat, 0 no llegits",
             "paquetador no iniciat: "),
            ("paquetador", "documents: 1 llistat, 1 seleccionat, 0 no llegits", "resultat: "),
        ]
        for step, before, after in cases:
            with self.subTest(step):
                self.fresh()
                code, console, facts = self.run_step(step)
                self.assertEqual(code, 0)
                self.assertIn("Enviant fitxers...", console)
                at = facts.index("pas fallit: %s: step made to throw" % step)
                self.assertTrue(facts[at - 1].startswith(before), facts)
                self.assertTrue(facts[at + 1].startswith(after), facts)
                self.assertTrue(facts[-1].startswith("durada: "), facts)
                self.assertEqual(sum(f.startswith("pas fallit: ") for f in facts), 1, facts)

    def test_work_files_of_an_earlier_run_never_reach_the_packer(self):
        # A whole run leaves its four work files; the next run's selection or job files fail
        # before they are written. What the earlier run left is not this run's to hand over.
        for step, not_whole in [("selecció", ["DIR.TMP", "LIST.TMP"]),
                                ("fitxers de treball", ["JOBTAR.INI", "JOBHTTP.INI"])]:
            with self.subTest(step):
                self.fresh()
                self.assertEqual(self.run_step("")[0], 0)
                self.assertEqual(self.s.packer_log().count("ran"), 1)
                code, _, facts = self.run_step(step, JOBFACT_EXIT_STATUS="1")
                self.assertEqual(self.s.packer_log().count("ran"), 1, facts)
                self.assertIn("pas fallit: %s: step made to throw" % step, facts)
                held_back = [f for f in facts if f.startswith("paquetador no iniciat: ")]
                self.assertEqual([f.endswith("%s: aquesta execució no l'ha escrit sencer" % n)
                                  for f, n in zip(held_back, not_whole)], [True, True], facts)
                self.assertNotEqual(code, 0)
                self.assertIn("resultat: %d (" % code, facts[-2])

    def test_the_journal_gets_the_failed_step_as_an_error(self):
        journal = os.path.join(self.home, "journal")
        with open(journal, "wb") as stream:
            st = os.fstat(stream.fileno())
            env = self.s.environment(JOURNAL_STREAM="%d:%d" % (st.st_dev, st.st_ino))
            done = subprocess.run([THROWING_STEP, "paquetador"], env=env, cwd=self.home,
                                  stdout=subprocess.DEVNULL, stderr=stream, timeout=60)
        self.assertEqual(done.returncode, 0)
        with open(journal, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertIn("<3>pas fallit: paquetador: step made to throw",
                      [line[:3] + line.split("] ", 1)[1] for line in lines])

    def test_no_step_named_is_the_plain_run(self):
        code, _, facts = self.run_step("")
        self.assertEqual(code, 0)
        self.assertFalse(any(f.startswith("pas fallit") for f in facts), facts)
        self.assertIn("ran", self.s.packer_log())


if __name__ == "__main__":
    unittest.main()
