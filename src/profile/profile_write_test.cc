#include "profile/profile_write.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/random.h"
#include "platform/clock.h"
#include "platform/error_numbers.h"
#include "platform/file_writer_lock.h"
#include "platform/files.h"
#include "platform/system_seam_for_tests.h"
#include "profile/profile_read.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Names of the temporary files ("*.tmp") in `folder`.
std::vector<std::string> TemporaryFiles(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.path().extension() == ".tmp") found.push_back(entry.path().filename().string());
  return found;
}

// Runs the write and fails the test should it not come back (a guard against a hang, not a timing).
void WriteReturns(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value) {
  auto start = std::chrono::steady_clock::now();
  ProfileWrite(file, section, key, value);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

struct Case {
  const char* name;
  std::string before;
  std::string section, key, value;
  std::string after;
};

const Case kCases[] = {
    {"ChangesOnlyThatKeyLineAndEndsEveryLineWithCrLf",
     "; top\r\n[Sistema]\r\nA=1\rClau=vell\r\nB=2 ; b\r\n\r\n[Altre]\r\nC=3",  //
     "Sistema", "Clau", "nou",
     "; top\r\n[Sistema]\r\nA=1\r\nClau=nou\r\nB=2 ; b\r\n\r\n[Altre]\r\nC=3\r\n"},
    {"ReplacedLineKeepsItsKeyAndBlanksUpToTheEquals",
     "[ sistema ]\r\n  CLAU  = vell ; nota\r\n",  //
     "Sistema", "Clau", "nou",                    //
     "[ sistema ]\r\n  CLAU  =nou\r\n"},
    {"KeyTwiceInTheSectionBothReplaced",
     "[S]\r\nK=1\r\nX=0\r\nK=2\r\n",  //
     "S", "K", "v",                   //
     "[S]\r\nK=v\r\nX=0\r\nK=v\r\n"},
    {"MissingKeyAddedAfterTheSectionsLastNonBlankLine",
     "[S]\r\nA=1\r\n\r\n; about T\r\n[T]\r\nB=2\r\n",  //
     "S", "K", "v",                                    //
     "[S]\r\nA=1\r\nK=v\r\n\r\n; about T\r\n[T]\r\nB=2\r\n"},
    {"MissingKeyInTheLastSectionComesBeforeTrailingBlankLines",
     "[S]\r\nA=1\r\n  \r\n;end",  //
     "s", "K", "v",               //
     "[S]\r\nA=1\r\nK=v\r\n  \r\n;end\r\n"},
    {"MissingSectionAddedBeforeTrailingBlankLines",
     "[S]\r\nA=1\r\n\r\n; end\r\n\r\n",  //
     "New", "K", "v",                    //
     "[S]\r\nA=1\r\n[New]\r\nK=v\r\n\r\n; end\r\n\r\n"},
    {"EmptyFileGetsHeaderAndKey", "", "S", "K", "v", "[S]\r\nK=v\r\n"},
    {"EmptyValueRemovesTheKeyLinesAndAddsNothing",
     "[S]\r\nK=1\r\nA=2\r\n k =3\r\n[T]\r\nK=4\r\n",  //
     "S", "K", "",                                    //
     "[S]\r\nA=2\r\n[T]\r\nK=4\r\n"},
    {"EmptyValueForAMissingSectionAddsNothing", "[S]\r\nA=1", "T", "K", "", "[S]\r\nA=1\r\n"},
    {"EmptyKeyRemovesHeaderAndKeyLinesOnly",
     "[T]\r\nK=0\r\n[S]\r\nA=1\r\n\r\n;note\r\nloose\r\nB=2\r\n[U]\r\nC=3\r\n",  //
     "S", "", "v",                                                               //
     "[T]\r\nK=0\r\n\r\n;note\r\nloose\r\n[U]\r\nC=3\r\n"},
    {"EmptySectionLeavesOnlyBlankAndCommentLines",
     "top=1\r\n;c1\r\n[S]\r\nA=1\r\n   \r\nother\r\n[T] ; t\r\n ; c2\r\nB=2\r\n",  //
     "", "A", "v",                                                                 //
     ";c1\r\n   \r\n ; c2\r\n"},
    {"KeyAboveTheFirstHeaderAndInOtherSectionsUntouched",
     "K=0\r\n[T]\r\nK=1\r\n[S]\r\nA=2\r\n",  //
     "S", "K", "v",                          //
     "K=0\r\n[T]\r\nK=1\r\n[S]\r\nA=2\r\nK=v\r\n"},
    {"SameNameRightAfterIsNotEnteredButFurtherDownIs",
     "[S]\r\nA=1\r\n[S]\r\nK=2\r\n[T]\r\nK=3\r\n[S]\r\nK=4\r\n",  //
     "S", "K", "v",                                               //
     "[S]\r\nA=1\r\nK=v\r\n[S]\r\nK=2\r\n[T]\r\nK=3\r\n[S]\r\nK=v\r\n"},
    {"TabIndentedKeyIsNotRecognised",
     "[S]\r\n\tK=1\r\n",  //
     "S", "K", "v",       //
     "[S]\r\n\tK=1\r\nK=v\r\n"},
    {"LineFeedsAloneMakeOneLine",
     "[S]\nK=1\n",   //
     "S", "K", "v",  //
     "[S]\nK=1\n\r\nK=v\r\n"},
    {"NothingAfterEndOfTextByte",
     "[S]\r\nK=1\r\n\x1A[T]\r\nX=9\r\n",  //
     "S", "K", "v",                       //
     "[S]\r\nK=v\r\n"},
};

class ProfileWriteCase : public testing::TestWithParam<Case> {};

TEST_P(ProfileWriteCase, FileHoldsExactlyTheExpectedBytes) {
  const Case& c = GetParam();
  std::string folder = MakeScratchFolder();
  std::string file = folder + "Prova.ini";
  WriteWholeFile(file, c.before);
  ProfileWrite(file, c.section, c.key, c.value);
  EXPECT_EQ(ReadWholeFile(file), c.after);
  EXPECT_TRUE(TemporaryFiles(folder).empty());
}

INSTANTIATE_TEST_SUITE_P(Rules, ProfileWriteCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(ProfileWrite, MissingFileIsCreatedWithHeaderAndKey) {
  std::string folder = MakeScratchFolder();
  ProfileWrite(folder + "Nou.ini", "Sec", "Clau", "Valor");
  EXPECT_EQ(ReadWholeFile(folder + "Nou.ini"), "[Sec]\r\nClau=Valor\r\n");
  EXPECT_TRUE(TemporaryFiles(folder).empty());
}

TEST(ProfileWrite, FileAbove32766BytesIsCopiedCompletely) {
  std::string head = "[Primer]\r\n";
  for (int i = 0; i < 2000; ++i) head += "Clau" + std::to_string(i) + "=valor\r\n";
  std::string blanks;  // a run of blank and comment lines across the 32 KiB mark
  for (int i = 0; i < 2000; ++i) blanks += i % 2 ? "; comentari\r\n" : "\r\n";
  std::string tail = "[Segon]\r\nX=1\r\n";
  for (int i = 0; i < 2000; ++i) tail += ";\r\n";
  ASSERT_LT(head.size(), 32767u);
  ASSERT_GT(head.size() + blanks.size(), 32767u);

  std::string folder = MakeScratchFolder();
  std::string file = folder + "Gran.ini";
  WriteWholeFile(file, head + blanks + tail);
  ProfileWrite(file, "Primer", "Nova", "1");
  ProfileWrite(file, "Segon", "X", "2");
  ProfileWrite(file, "Tercer", "Y", "3");

  std::string tail_after = tail;
  tail_after.replace(tail.find("X=1"), 3, "X=2\r\n[Tercer]\r\nY=3");
  EXPECT_EQ(ReadWholeFile(file), head + "Nova=1\r\n" + blanks + tail_after);
}

// The time of day the generator is reseeded from for the first name drawn, and after it.
constexpr LocalTime kFirstNameTime{2024, 10, 1, 1, 2, 3, 456};
constexpr LocalTime kLaterNameTime{2024, 10, 1, 4, 5, 6, 789};
int g_seed_calls = 0;
LocalTime FirstNameTimeThenLater() { return g_seed_calls++ == 0 ? kFirstNameTime : kLaterNameTime; }

TEST(ProfileWrite, ExistingFileOfTheDrawnNameIsLeftAlone) {
  std::string folder = MakeScratchFolder();
  std::string file = folder + "Prova.ini";
  WriteWholeFile(file, "[S]\r\nK=1\r\n");
  // The first name drawn: the folder, eight digits 0-9, ".tmp".
  RandomSeed(TimeOfDaySeed(kFirstNameTime));
  std::string taken;
  for (int i = 0; i < 8; ++i) taken += static_cast<char>('0' + static_cast<int>(RandomDraw() * 10));
  taken += ".tmp";
  WriteWholeFile(folder + taken, "someone else's");

  g_seed_calls = 0;
  {
    ScopedSeam seam({.reseed_time = FirstNameTimeThenLater});
    ProfileWrite(file, "S", "K", "2");
  }

  EXPECT_EQ(g_seed_calls, 2);  // the taken name was drawn, then another one
  EXPECT_EQ(ReadWholeFile(folder + taken), "someone else's");
  EXPECT_EQ(ReadWholeFile(file), "[S]\r\nK=2\r\n");
  EXPECT_EQ(TemporaryFiles(folder), std::vector<std::string>{taken});
}

// The holder of the file in the test below: it changes the file and lets it go as the writer's
// second attempt starts (each attempt reseeds the generator once, before it draws its temporary's
// name), after the first failed on the file held.
struct Holder {
  std::string file;
  FileHandle handle = kNoFile;
  int attempts = 0;
};
Holder g_holder;
LocalTime ChangeAndLetGoAtTheSecondAttempt() {
  if (++g_holder.attempts == 2) {
    WriteWholeFile(g_holder.file, "[S]\r\nA=1\r\nB=2\r\n");
    FileClose(g_holder.handle);
    g_holder.handle = kNoFile;
  }
  return LocalNow();
}

TEST(ProfileWrite, FileHeldByAnotherIsWrittenFromAFreshCopyOnceReleased) {
  std::string folder = MakeScratchFolder();
  g_holder = {folder + "Prova.ini"};
  WriteWholeFile(g_holder.file, "[S]\r\nA=1\r\n");
  ASSERT_EQ(FileOpen(g_holder.file, FileAccess::kRead, FileCreate::kOpenExisting,
                     FileShare::kShared, &g_holder.handle),
            kErrNone);
  {
    ScopedSeam seam({.reseed_time = ChangeAndLetGoAtTheSecondAttempt});
    ProfileWrite(g_holder.file, "S", "K", "v");
  }
  if (g_holder.handle != kNoFile) FileClose(g_holder.handle);

  EXPECT_EQ(g_holder.attempts, 2);
  EXPECT_EQ(ReadWholeFile(g_holder.file), "[S]\r\nA=1\r\nB=2\r\nK=v\r\n");
  EXPECT_TRUE(TemporaryFiles(folder).empty());
}

TEST(ProfileWrite, ReadOnlyFileIsLeftAsItWas) {
  std::string folder = MakeScratchFolder();
  std::string file = folder + "Prova.ini";
  const std::string before = "[S]\nK=1";
  WriteWholeFile(file, before);
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  WriteReturns(file, "S", "K", "2");
  EXPECT_EQ(ReadWholeFile(file), before);
  EXPECT_TRUE(TemporaryFiles(folder).empty());
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
}

#ifndef _WIN32
// Another user's file in a folder with the sticky bit (a shared /tmp): the folder keeps it from
// being replaced, which no wait mends, so the write ends after its one copy, as for a read-only
// file. Run as another user (nobody) in a child process.
TEST(ProfileWrite, AnotherUsersFileInAStickyFolderEndsTheWriteAtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  std::string scratch = MakeScratchFolder();
  ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
  std::string folder = scratch + "shared/";
  fs::create_directory(folder);
  ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
  std::string file = folder + "JOBTAR.INI";
  const std::string before = "[Tar]\r\nSend=FTP\r\n";
  WriteWholeFile(file, before);
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static int copies = 0;
    ScopedSeam seam({.rewrite_point = [](RewritePoint point) {
      if (point == RewritePoint::kTemporaryCreated) ++copies;
    }});
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    Error error = ProfileWriteStatus(file, "Tar", "Send", "HTTP");
    _exit(error == kErrAccessDenied ? std::min(copies, 99) : 101);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "copies made (100, 101: no other user, not 70)";
  EXPECT_EQ(ReadWholeFile(file), before);
  EXPECT_TRUE(TemporaryFiles(folder).empty());
}
#endif

TEST(ProfileWrite, FileInAMissingFolderIsNotCreated) {
  std::string folder = MakeScratchFolder();
  WriteReturns(folder + "Falta\\Prova.ini", "S", "K", "v");
  EXPECT_FALSE(FileExistsForTest(folder + "Falta"));
  EXPECT_TRUE(TemporaryFiles(folder).empty());
}

TEST(ProfileWrite, NameThatCannotBeReadIsLeftAlone) {
  // The name is there but cannot be read as a file: a link to a folder.
  std::string folder = MakeScratchFolder();
  fs::create_directory(folder + "Carpeta");
  std::error_code error;
  fs::create_directory_symlink(folder + "Carpeta", folder + "Enllac.ini", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  WriteReturns(folder + "Enllac.ini", "S", "K", "v");
  EXPECT_TRUE(fs::is_symlink(folder + "Enllac.ini"));
  EXPECT_TRUE(fs::is_empty(folder + "Carpeta"));
  EXPECT_TRUE(TemporaryFiles(folder).empty());
}

TEST(ProfileWrite, RoundTripWithProfileRead) {
  std::string file = MakeScratchFolder() + "Job.ini";
  ProfileWrite(file, "Tar", "Origen", "C:\\dades\\LIST.TMP");
  ProfileWrite(file, "Tar", "Desti", "\"ABC.TAR\"");
  ProfileWrite(file, "Http", "Host", "localhost");
  ProfileWrite(file, "tar", "ORIGEN", "D:\\altre");
  ProfileWrite(file, "Http", "Host", "");

  EXPECT_EQ(ProfileRead(file, "Tar", "Origen"), "D:\\altre");
  EXPECT_EQ(ProfileRead(file, "TAR", "desti"), "ABC.TAR");
  EXPECT_EQ(ProfileRead(file, "Http", "Host"), "");
  EXPECT_EQ(ReadWholeFile(file), "[Tar]\r\nOrigen=D:\\altre\r\nDesti=\"ABC.TAR\"\r\n[Http]\r\n");
}

TEST(ProfileWrite, ArgumentsEndAtTheirFirstLineBreak) {
  struct {
    std::string section, key, value, after;
  } const cases[] = {
      {"S", "K", "v\nX=1", "[S]\r\nA=1\r\nK=v\r\n"},
      {"S", "K", "v\r[T]\r\nY=2", "[S]\r\nA=1\r\nK=v\r\n"},
      {"S", "K\nX", "v", "[S]\r\nA=1\r\nK=v\r\n"},
      {"T\r\n[S]", "K", "v", "[S]\r\nA=1\r\n[T]\r\nK=v\r\n"},
      {"S", "A", "\nX=1", "[S]\r\n"},  // nothing before the break: an empty value removes the key
  };
  for (const auto& c : cases) {
    std::string file = MakeScratchFolder() + "Prova.ini";
    WriteWholeFile(file, "[S]\r\nA=1\r\n");
    ProfileWrite(file, c.section, c.key, c.value);
    EXPECT_EQ(ReadWholeFile(file), c.after) << c.section << "|" << c.key << "|" << c.value;
  }
}

// Changes of every kind, in an order where each meets what the one before left: a key set and
// replaced, a section added and a key added to it, keys and a section removed, arguments that end
// at a line break, and last, the whole file emptied of its non-blank lines and then begun again.
const std::vector<ProfileChange> kChanges = {
    {"S", "K", "v"},     {"Sistema", "Clau", "nou"},
    {"New", "A", "1"},   {"s", "k", ""},
    {"New", "B", "2"},   {"S", "A", ""},
    {"T", "", "x"},      {"X\r\nY", "K\n", "v\rw"},
    {"S", "K", "again"}, {"Altre", "C", ""},
    {"", "", ""},        {"S", "K", "v"},
};

// The bytes a file holds after `changes` written one call each, and after one call for all of
// them, from the same start (`before`, or no file when null).
void ExpectBatchGivesTheSameBytes(const std::string* before,
                                  const std::vector<ProfileChange>& changes) {
  std::string folder = MakeScratchFolder();
  std::string one_by_one = folder + "U.ini", batch = folder + "B.ini";
  if (before) {
    WriteWholeFile(one_by_one, *before);
    WriteWholeFile(batch, *before);
  }
  ProfileWriter run;
  for (const ProfileChange& change : changes)
    ASSERT_EQ(ProfileWriteWith(&run, one_by_one, change.section, change.key, change.value).error,
              kErrNone);
  ASSERT_EQ(ProfileWriteKeys(&run, batch, changes).error, kErrNone);
  EXPECT_EQ(ReadWholeFile(batch), ReadWholeFile(one_by_one))
      << (before ? *before : "(no file)") << " with " << changes.size() << " changes";
  EXPECT_TRUE(TemporaryFiles(folder).empty());
}

TEST(ProfileWrite, ManyKeysInOneWriteGiveTheBytesOfOneWriteEach) {
  for (size_t count : {size_t{1}, size_t{2}, size_t{5}, kChanges.size()}) {
    std::vector<ProfileChange> changes(kChanges.begin(), kChanges.begin() + count);
    ExpectBatchGivesTheSameBytes(nullptr, changes);
    for (const Case& c : kCases) ExpectBatchGivesTheSameBytes(&c.before, changes);
  }
}

TEST(ProfileWrite, ManyKeysInOneWriteOfAFileHeldOpenChangeNothing) {
  // Another program holds the old file open without sharing: the replace is refused for the whole
  // of the retries, and neither way changes a byte.
  std::string folder = MakeScratchFolder();
  const std::string before = "[S]\r\nK=vell\r\n";
  for (const char* name : {"U.ini", "B.ini"}) WriteWholeFile(folder + name, before);
  OwnedFile held_u, held_b;
  ASSERT_EQ(FileOpen(folder + "U.ini", FileAccess::kRead, FileCreate::kOpenExisting,
                     FileShare::kShared, held_u.put()),
            kErrNone);
  ASSERT_EQ(FileOpen(folder + "B.ini", FileAccess::kRead, FileCreate::kOpenExisting,
                     FileShare::kShared, held_b.put()),
            kErrNone);
  ProfileWriter run;
  for (const ProfileChange& change : {kChanges[0], kChanges[3]})
    EXPECT_EQ(
        ProfileWriteWith(&run, folder + "U.ini", change.section, change.key, change.value).error,
        kErrAccessDenied);
  EXPECT_EQ(ProfileWriteKeys(&run, folder + "B.ini", {kChanges[0], kChanges[3]}).error,
            kErrAccessDenied);
  held_u.reset();
  held_b.reset();
  EXPECT_EQ(ReadWholeFile(folder + "U.ini"), before);
  EXPECT_EQ(ReadWholeFile(folder + "B.ini"), before);
  EXPECT_TRUE(TemporaryFiles(folder).empty());
}

TEST(ProfileWrite, WriterWaitsForItsTurnGivesUpAfterTheBoundThenFailsAtOnce) {
  std::string folder = MakeScratchFolder();
  std::string file = folder + "Prova.ini";
  WriteWholeFile(file, "[S]\r\nA=1\r\n");
  OwnedTurn turn;
  ASSERT_EQ(FileWriterLock(file, 0, turn.put()), kErrNone);

  // While another writer holds the turn, a write waits in the queue and writes once it is let go.
  // Its ticket changes the lock file: only then is the turn let go.
  std::string queue = ReadWholeFile(file + ".lck");
  Error waited(-1);
  std::thread writer([&] { waited = ProfileWriteStatus(file, "S", "K", "1"); });
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // against a hang
  while (ReadWholeFile(file + ".lck") == queue && std::chrono::steady_clock::now() < give_up)
    SleepMilliseconds(1);
  EXPECT_EQ(ReadWholeFile(file), "[S]\r\nA=1\r\n");
  turn.reset();
  writer.join();
  EXPECT_EQ(waited, kErrNone);
  EXPECT_EQ(ReadWholeFile(file), "[S]\r\nA=1\r\nK=1\r\n");

  // A holder that keeps the turn past the bound: the write gives up (70), says what kept it and
  // writes nothing.
  ASSERT_EQ(FileWriterLock(file, 0, turn.put()), kErrNone);
  ProfileWriter run;
  {
    ScopedSeam seam({.turn_bound = [](int64_t) -> int64_t { return 50; }});
    ProfileWriteOutcome gave_up = ProfileWriteWith(&run, file, "S", "K", "2");
    EXPECT_EQ(gave_up.error, kErrAccessDenied);
    EXPECT_EQ(gave_up.route.held, TurnPart::kLockFile);
    EXPECT_FALSE(gave_up.refused_at_once);
  }
  // The holder still keeps it, and the bound is an hour: the writer's later writes of that file
  // (in any letter case) fail at once, writing nothing. Another file is written as ever.
  for (const std::string& name : {file, folder + "PROVA.INI"}) {
    ProfileWriteOutcome later = ProfileWriteWith(&run, name, "S", "K", "3");
    EXPECT_EQ(later.error, kErrAccessDenied);
    EXPECT_TRUE(later.refused_at_once);
  }
  EXPECT_EQ(ProfileWriteWith(&run, folder + "Altre.ini", "S", "K", "3").error, kErrNone);
  EXPECT_EQ(ReadWholeFile(file), "[S]\r\nA=1\r\nK=1\r\n");

  // The memory is the writer's: another writer (another run) waits again, and writes once the
  // holder lets go.
  queue = ReadWholeFile(file + ".lck");
  ProfileWriter next_run;
  ProfileWriteOutcome next;
  std::thread next_writer([&] { next = ProfileWriteWith(&next_run, file, "S", "K", "4"); });
  give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // against a hang
  while (ReadWholeFile(file + ".lck") == queue && std::chrono::steady_clock::now() < give_up)
    SleepMilliseconds(1);
  turn.reset();
  next_writer.join();
  EXPECT_EQ(next.error, kErrNone);
  EXPECT_EQ(ReadWholeFile(file), "[S]\r\nA=1\r\nK=4\r\n");
  EXPECT_TRUE(TemporaryFiles(folder).empty());
}

}  // namespace
