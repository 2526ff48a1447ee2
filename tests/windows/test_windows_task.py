"""The daily task of the Windows zip: jobfact-task.xml imported under Wine with schtasks /create /xml
(Wine's task service parses the definition, refusing an element it does not know, and stores a
rewrite of part of it, read back here), and
the recipes of the guide that Wine cannot run (schtasks /sc daily, Task Scheduler itself) checked
against the task and the installed layout. Run by scripts/test-windows."""

import os
import re
import shlex
import uuid
import unittest
import xml.etree.ElementTree as ElementTree

from test_windows_run import DRIVE_C, wine

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "windows")
TASK = "{http://schemas.microsoft.com/windows/2004/02/mit/task}"
INSTALLED = "C:\\Program Files\\jobfact\\jobfact.cmd"


def task_fields(root):
    """What the task does, when and as whom."""
    def text(path):
        return root.findtext(".//" + "/".join(TASK + step for step in path.split("/")))
    return {
        "command": text("Actions/Exec/Command"),
        "arguments": text("Actions/Exec/Arguments"),
        "days": text("Triggers/CalendarTrigger/ScheduleByDay/DaysInterval"),
        "start": text("Triggers/CalendarTrigger/StartBoundary"),
        "user": text("Principals/Principal/UserId"),
        "run level": text("Principals/Principal/RunLevel"),
    }


def guide():
    with open(os.path.join(GUIDE, "README.txt"), encoding="utf-8") as f:
        return f.read()


class TaskTest(unittest.TestCase):
    def setUp(self):
        with open(os.path.join(GUIDE, "jobfact-task.xml"), encoding="utf-8") as f:
            self.source = f.read()
        self.fields = task_fields(ElementTree.fromstring(self.source.encode("utf-16")))

    def test_the_task_runs_the_installed_wrapper_daily_as_network_service(self):
        self.assertEqual(self.fields, {
            "command": "%SystemRoot%\\System32\\cmd.exe",
            "arguments": '/c "' + INSTALLED + '"',
            "days": "1",
            "start": self.fields["start"],
            "user": "S-1-5-20",
            "run level": "LeastPrivilege",
        })
        self.assertRegex(self.fields["start"], r"^\d{4}-\d\d-\d\dT21:30:00$")

    @unittest.skipUnless(os.path.isdir(DRIVE_C), "needs the Wine prefix")
    def test_schtasks_imports_the_task_as_the_guide_says(self):
        # The command of the guide, with a name of this test's own; the file as the zip holds it.
        command = re.search(r"^\s*(schtasks /create /xml jobfact-task\.xml .*)$", guide(),
                            re.M).group(1)
        name = "jobfact\\prova-" + uuid.uuid4().hex[:8]
        arguments = shlex.split(command.replace("\\", "\\\\"))
        self.assertEqual(arguments[:5], ["schtasks", "/create", "/xml", "jobfact-task.xml", "/tn"])
        self.assertEqual(arguments[5:], ["jobfact\\Tramesa diaria"])
        xml_file = os.path.join(DRIVE_C, "jobfact-task-" + uuid.uuid4().hex[:8] + ".xml")
        with open(xml_file, "wb") as f:
            f.write(b"\xff\xfe" + self.source.replace("\n", "\r\n").encode("utf-16-le"))
        self.addCleanup(os.remove, xml_file)
        code, transcript = wine(["schtasks", "/create", "/xml",
                                 "C:\\" + os.path.basename(xml_file), "/tn", name])
        self.assertEqual(code, 0, transcript)
        self.addCleanup(wine, ["schtasks", "/delete", "/tn", name, "/f"])
        stored = os.path.join(DRIVE_C, "windows", "system32", "tasks", *name.split("\\"))
        with open(stored, "rb") as f:
            rewritten = ElementTree.fromstring(f.read())
        # Wine's service took every element (it refuses one it does not know) and keeps the
        # settings and the description; its rewrite leaves out the trigger, the principal and the
        # action's details, which the test above reads from the file itself.
        source = ElementTree.fromstring(self.source.encode("utf-16"))

        def settings(root):
            return {e.tag: e.text for e in root.find(TASK + "Settings")}
        self.assertLessEqual(settings(source).items(), settings(rewritten).items())
        self.assertEqual(rewritten.findtext(f"{TASK}RegistrationInfo/{TASK}Description"),
                         source.findtext(f"{TASK}RegistrationInfo/{TASK}Description"))

    def test_the_guide_s_own_schtasks_line_matches_the_task(self):
        # Wine's schtasks takes only /xml: the line with /sc daily is checked as cmd would split it.
        line = re.search(r"^\s*(schtasks /create /tn .* /sc daily .*)$", guide(), re.M).group(1)
        self.assertEqual(line.count('"') % 2, 0, line)
        words = re.findall(r'(?:[^\s"]|"(?:\\"|[^"])*")+', line)
        options = dict(zip(words[2::2], words[3::2]))
        self.assertEqual(words[1], "/create")
        self.assertEqual(options.get("/tn"), '"jobfact\\Tramesa diaria"')
        self.assertEqual(options.get("/tr"), '"\\"' + INSTALLED + '\\""')
        self.assertEqual(options.get("/sc"), "daily")
        self.assertEqual(options.get("/st"), self.fields["start"][11:16])
        self.assertEqual(options.get("/rl"), "limited")
        self.assertEqual(options.get("/rp"), "*")
        self.assertIn("/ru", options)
        self.assertEqual(words[-1], "/f")


if __name__ == "__main__":
    unittest.main()
