"""End-to-end tests of the Windows document listing and of the work files under Wine: folder names
that a command interpreter would expand, link loops, names outside the code page, short-name look-
alikes, deep folders, and links planted where the job writes or deletes. Links are the Unix file
system's own (Wine has no other kind); a link to a folder shows in Wine as a reparse point, a link
to a file as the file itself."""

import hashlib
import os
import stat
import unittest

from test_windows_run import JOBFACT, OEM, PROGRAMS, WindowsJobTest, invoice, wine


class WindowsListingTest(WindowsJobTest):
    def setUp(self):
        super().setUp()
        self.doc = self.root + "DOCUMENT\\"

    def lines(self, *paths):
        return "".join(p + "\r\n" for p in paths).encode(OEM)

    def snapshot(self):
        """Every file and link under the scratch folder, with a digest of its content or its target."""
        seen = {}
        for folder, folders, files in os.walk(self.base):
            for name in folders + files:
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    seen[path] = "-> " + os.readlink(path)
                elif os.path.isfile(path):
                    with open(path, "rb") as f:
                        seen[path] = hashlib.sha256(f.read()).hexdigest()
        return seen

    def test_percent_name_in_the_temporary_folder_is_taken_literally(self):
        # An interpreter would read %USERNAME% as the user's name and write the listing there.
        self.tmp = self.win_base + "t26\\%USERNAME%\\"
        for name in {"%USERNAME%", os.environ.get("USER", "root"), "root"}:
            os.makedirs(self.unix(self.win_base + "t26\\" + name))
        self.write(self.doc + "n.xml", invoice(self.day(1)))
        before = self.snapshot()
        code, _, _ = self.run_job()
        self.assertEqual(code, 0)
        self.assertEqual(self.read("DIR.TMP"), self.lines(self.doc + "n.xml"))
        self.assertEqual(self.read("LIST.TMP"), self.lines(self.doc + "n.xml"))
        tmp = self.unix(self.tmp)
        written = {p for p, data in self.snapshot().items() if before.get(p) != data}
        outside = {p for p in written if not p.startswith(tmp)} - {
            os.path.join(self.base, "stdout.txt"), self.unix(self.record)}
        self.assertEqual(outside, set())

    def test_link_loops_end_and_list_each_document_once(self):
        self.write(self.doc + "n.XML", invoice(self.day(1)))
        self.write(self.doc + "sub\\m.xml", invoice(self.day(1)))
        os.symlink(".", self.unix(self.doc + "loop"))
        os.symlink("../DOCUMENT", self.unix(self.doc + "up"))
        code, _, _ = self.run_job()  # a run that does not end fails at the time-out
        self.assertEqual(code, 0)
        listed = self.lines(self.doc + "n.XML", self.doc + "sub\\m.xml")
        self.assertEqual(self.read("DIR.TMP"), listed)
        self.assertEqual(self.read("LIST.TMP"), listed)

    def test_names_are_matched_and_converted_exactly(self):
        # "Ł" has no place in code page 850: its look-alike "L" would name the other document. The
        # short names of "a.xmlx" and "b.XML~" end in ".XML"; their long names do not.
        self.write(self.doc + "L.XML", invoice(self.day(1)))
        self.write(self.doc + "\u0141.XML", invoice(self.day(1)))
        self.write(self.doc + "\u20ac.xml", invoice(self.day(1)))
        self.write(self.doc + "\u00e7.xml", invoice(self.day(1)))
        self.write(self.doc + "a.xmlx", invoice(self.day(1)))
        self.write(self.doc + "b.XML~", invoice(self.day(1)))
        self.write(self.doc + "\u0142\\c.xml", invoice(self.day(1)))
        code, _, _ = self.run_job()
        self.assertEqual(code, 0)
        listing = self.read("DIR.TMP")
        self.assertEqual(sorted(listing.split(b"\r\n")[:-1]),
                         sorted(self.lines(self.doc + "L.XML", self.doc + "\u00e7.xml")
                                .split(b"\r\n")[:-1]), listing)
        self.assertEqual(sorted(self.read("LIST.TMP").split(b"\r\n")), sorted(listing.split(b"\r\n")))

    def test_document_deeper_than_an_ordinary_open_reaches_is_passed_over(self):
        # The job reaches it; the packer, which opens the list the ordinary way, would not.
        deep = self.doc
        while len(deep) < 320:
            deep += "carpeta-de-factures-antigues\\"
        self.write(deep + "llarg.xml", invoice(self.day(1)))
        self.write(self.doc + "curt.xml", invoice(self.day(1)))
        code, _, _ = self.run_job()
        self.assertEqual(code, 0)
        listed = self.lines(self.doc + "curt.xml")
        self.assertEqual(self.read("DIR.TMP"), listed)
        self.assertEqual(self.read("LIST.TMP"), listed)

    def test_program_declares_itself_long_path_aware(self):
        with open(JOBFACT, "rb") as f:
            program = f.read()
        self.assertIn(b"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                      b"true</longPathAware>", program)

    def test_hidden_files_are_passed_over_and_hidden_folders_entered(self):
        # Wine shows a name that starts with a dot as hidden. A plain directory listing passes over
        # hidden files but still looks inside hidden folders.
        self.write(self.doc + ".ocult.xml", invoice(self.day(1)))
        self.write(self.doc + "vist.xml", invoice(self.day(1)))
        self.write(self.doc + ".carpeta\dins.xml", invoice(self.day(1)))
        code, _, _ = self.run_job()
        self.assertEqual(code, 0)
        self.assertEqual(self.read("LIST.TMP"),
                         self.lines(self.doc + "vist.xml", self.doc + ".carpeta\\dins.xml"))

    def test_links_named_like_work_files_are_never_written_or_deleted_through(self):
        outside = self.base + "/fora"
        os.makedirs(outside + "/carpeta")
        for name in ["a.txt", ".amagat", "carpeta/b.txt"]:
            with open(os.path.join(outside, name), "w") as f:
                f.write("intacte " + name)
        for name in ["llista", "tar", "http"]:
            with open(os.path.join(outside, name), "w") as f:
                f.write("intacte " + name)
        os.makedirs(self.base + "/fora2")
        tmp = self.unix(self.tmp)
        links = {
            "DIR.TMP": "../fora-nou",  # a target that does not exist yet
            "LIST.TMP": "../fora/llista",
            "JOBTAR.INI": "../fora",  # a folder, beside a read-only file of the other case
            "JOBHTTP.INI": "../fora2",  # an empty folder
        }
        for name, target in links.items():
            os.symlink(target, os.path.join(tmp, name))
        with open(os.path.join(tmp, "jobtar.ini"), "w") as f:
            f.write("[Tar]\r\n")
        os.chmod(os.path.join(tmp, "jobtar.ini"), stat.S_IRUSR)
        self.write(self.doc + "n.xml", invoice(self.day(1)))
        before = {p: d for p, d in self.snapshot().items() if not p.startswith(tmp)}

        code, _, _ = self.run_job()
        self.assertEqual(code, 0)
        after = {p: d for p, d in self.snapshot().items() if not p.startswith(tmp)}
        after.pop(os.path.join(self.base, "stdout.txt"), None)
        after.pop(self.unix(self.record), None)
        before.pop(os.path.join(self.base, "stdout.txt"), None)
        self.assertEqual(after, before)
        self.assertTrue(os.path.isdir(self.base + "/fora2"))
        # The links to files gave way to real files holding this run's work.
        for name in ["DIR.TMP", "LIST.TMP"]:
            self.assertFalse(os.path.islink(os.path.join(tmp, name)), name)
            self.assertEqual(self.read(name), self.lines(self.doc + "n.xml"), name)

    def test_removing_a_linked_folder_never_reaches_into_it(self):
        # Named with a closing separator, RemovePath deletes the files of the folder and removes it;
        # a link to a folder is neither looked into nor taken for its target (Wine's folder removal
        # of a link to an empty folder removes that folder).
        full, empty = os.path.join(self.base, "fora"), os.path.join(self.base, "buida")
        os.makedirs(full)
        os.makedirs(empty)
        for name in ["a.txt", ".amagat"]:
            with open(os.path.join(full, name), "w") as f:
                f.write("intacte")
        tmp = self.unix(self.tmp)
        os.symlink("../fora", os.path.join(tmp, "PLENA"))
        os.symlink("../buida", os.path.join(tmp, "BUIDA"))
        for name in ["PLENA", "BUIDA"]:
            wine([os.path.join(PROGRAMS, "REMOVEPATH.EXE"), self.tmp + name + "\\"])
        self.assertEqual(sorted(os.listdir(full)), [".amagat", "a.txt"])
        self.assertTrue(os.path.isdir(empty))

    def test_links_to_files_named_like_job_files_are_replaced(self):
        outside = os.path.join(self.base, "fora")
        os.makedirs(outside)
        tmp = self.unix(self.tmp)
        for name in ["JOBTAR.INI", "jobhttp.ini", "list.tmp"]:
            with open(os.path.join(outside, name), "wb") as f:
                f.write(b"[Vell]\r\nintacte=1\r\n")
            os.symlink("../fora/" + name, os.path.join(tmp, name))
        self.write(self.doc + "n.xml", invoice(self.day(1)))
        code, _, _ = self.run_job()
        self.assertEqual(code, 0)
        for name in ["JOBTAR.INI", "jobhttp.ini", "list.tmp"]:
            with open(os.path.join(outside, name), "rb") as f:
                self.assertEqual(f.read(), b"[Vell]\r\nintacte=1\r\n", name)
        self.assertTrue(self.read("JOBTAR.INI").startswith(b"[Tar]\r\n"))
        self.assertEqual(self.read("LIST.TMP"), self.lines(self.doc + "n.xml"))
        self.assertNotIn(b"Vell", self.read("JOBHTTP.INI"))
        self.assertEqual(self.packer_log()[0], "ran")


if __name__ == "__main__":
    unittest.main()
