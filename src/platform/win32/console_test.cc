// What the job's printing leaves in the console screen buffer, read back from a fresh buffer.
#include "platform/console.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/win32/console_output.h"
#include "platform/win32/wide_text.h"

namespace {

class Win32Console : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (previous_ == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console";
    buffer_ =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    ASSERT_NE(buffer_, INVALID_HANDLE_VALUE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    ASSERT_TRUE(GetConsoleScreenBufferInfo(buffer_, &info));
    // Room for the scratch folders' paths; a buffer is never smaller than its window.
    SetConsoleScreenBufferSize(
        buffer_, COORD{std::max<SHORT>(info.dwSize.X, 200), std::max<SHORT>(info.dwSize.Y, 300)});
    ASSERT_TRUE(SetConsoleActiveScreenBuffer(buffer_));
    ConsoleReopen();
    ASSERT_TRUE(GetConsoleScreenBufferInfo(buffer_, &info));
    width_ = info.dwSize.X;
  }

  void TearDown() override {
    if (previous_ == INVALID_HANDLE_VALUE) return;
    SetConsoleActiveScreenBuffer(previous_);
    ConsoleReopen();
    CloseHandle(buffer_);
    CloseHandle(previous_);
  }

  // The characters of one row, trailing blanks included.
  std::string Row(int y) {
    std::wstring text(static_cast<size_t>(width_), L'\0');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(buffer_, text.data(), static_cast<DWORD>(text.size()),
                                COORD{0, static_cast<SHORT>(y)}, &read);
    text.resize(read);
    return TextFromWide(text);
  }

  std::string Trimmed(int y) {
    std::string row = Row(y);
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
  }

  COORD Cursor() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(buffer_, &info);
    return info.dwCursorPosition;
  }

  HANDLE previous_ = INVALID_HANDLE_VALUE;
  HANDLE buffer_ = INVALID_HANDLE_VALUE;
  int width_ = 0;
};

TEST_F(Win32Console, ZoneSeparatorPadsToTheNextStop) {
  struct Case {
    size_t length;
    int column_after;
  };
  // Stops every 14 columns; standing on one right after the item gives 14 blanks.
  const std::vector<Case> cases = {{1, 14}, {13, 14}, {14, 28}, {15, 28}, {28, 42}, {0, 14}};
  for (const Case& c : cases) {
    ConsoleColumnOne();
    ConsolePrint(std::string(c.length, 'x'));
    ConsoleZone();
    ConsoleFlush();
    EXPECT_EQ(Cursor().X, c.column_after) << c.length;
    EXPECT_EQ(Row(Cursor().Y).substr(0, c.column_after),
              std::string(c.length, 'x') + std::string(c.column_after - c.length, ' '))
        << c.length;
    ConsoleNewLine();
  }
}

TEST_F(Win32Console, LaterItemsOverwriteEarlierOnesFromColumnOne) {
  const std::string longer = "C:\\DADES\\DOCUMENT\\2024\\factura-0001.xml";  // 39: zone to 42
  const std::string shorter = "C:\\D\\b.xml";                                // 10: zone to 14
  ConsolePrint("Localitzant fitxers...");
  ConsoleNewLine();
  for (const std::string& path : {longer, shorter}) {
    ConsoleColumnOne();
    ConsolePrint(path);
    ConsoleZone();
  }
  ConsoleFlush();
  EXPECT_EQ(Cursor().X, 14);
  ConsoleNewLine();
  EXPECT_EQ(Trimmed(0), "Localitzant fitxers...");
  // The new line clears what the longer path left to the right of the shorter one.
  EXPECT_EQ(Row(1), shorter + std::string(static_cast<size_t>(width_) - shorter.size(), ' '));
  EXPECT_EQ(Cursor().Y, 2);
}

TEST_F(Win32Console, LongTextWrapsAtTheRightEdge) {
  std::string path = "C:\\" + std::string(static_cast<size_t>(width_) + 7, 'p');  // width + 10
  ConsolePrint(path);
  ConsoleFlush();  // printing is gathered until then
  EXPECT_EQ(Row(0), path.substr(0, static_cast<size_t>(width_)));
  EXPECT_EQ(Trimmed(1), path.substr(static_cast<size_t>(width_)));
  EXPECT_EQ(Cursor().X, 10);
  EXPECT_EQ(Cursor().Y, 1);
  ConsoleZone();  // from the real cursor column, on the wrapped line
  ConsoleFlush();
  EXPECT_EQ(Cursor().X, 14);
  ConsoleColumnOne();
  ConsoleFlush();
  EXPECT_EQ(Cursor().X, 0);
  EXPECT_EQ(Cursor().Y, 1);
}

TEST_F(Win32Console, TextGoesThroughTheCodePageInForce) {
  if (GetOEMCP() != 850) GTEST_SKIP() << "needs code page 850";
  SetConversionCodePage(CodePage::kOem);
  ConsolePrint(
      "Fa\x87"
      "ana");
  ConsoleFlush();
  SetConversionCodePage(CodePage::kAnsi);
  wchar_t text[6] = {};
  DWORD read = 0;
  ReadConsoleOutputCharacterW(buffer_, text, 6, COORD{0, 0}, &read);
  EXPECT_EQ(std::wstring(text, read), L"Fa\u00e7ana");
}

// Selected documents shown one after the other: gathered and written at once, they leave the
// screen buffer and the cursor exactly as the console calls made for each item do, wrapping at the
// right edge included, and in a handful of writes.
TEST_F(Win32Console, GatheredItemsLeaveTheScreenOfOneCallEach) {
  const size_t width = static_cast<size_t>(width_);
  const std::vector<std::string> items = {
      "C:\\DADES\\DOCUMENT\\2024\\factura-0001.xml",
      "",
      std::string(13, 'a'),
      std::string(14, 'b'),
      std::string(width - 1, 'c'),
      std::string(width, 'd'),
      std::string(2 * width + 5, 'e'),
      "tab\there",  // a control character: the console moves the cursor its own way
      std::string(27, 'f'),
      "C:\\D\\b.xml"};
  HANDLE reference =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  ASSERT_NE(reference, INVALID_HANDLE_VALUE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(buffer_, &info));
  ASSERT_TRUE(SetConsoleScreenBufferSize(reference, info.dwSize));
  auto write = [reference](const std::wstring& text) {
    DWORD written = 0;
    WriteConsoleW(reference, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  };
  auto cursor = [](HANDLE buffer) {
    CONSOLE_SCREEN_BUFFER_INFO now{};
    GetConsoleScreenBufferInfo(buffer, &now);
    return now.dwCursorPosition;
  };
  write(L"Localitzant fitxers...\r\n");
  for (const std::string& item : items) {
    SetConsoleCursorPosition(reference, COORD{0, cursor(reference).Y});
    write(WideFromText(item));
    write(std::wstring(static_cast<size_t>(14 - cursor(reference).X % 14), L' '));
  }
  DWORD cleared = 0;  // the rest of the last item's line, blank before the new line
  FillConsoleOutputCharacterW(reference, L' ', static_cast<DWORD>(width) - cursor(reference).X,
                              cursor(reference), &cleared);
  write(L"\r\n");

  ConsolePrintLine("Localitzant fitxers...");
  uint64_t calls = ConsoleWriteCalls();
  ULONGLONG start = GetTickCount64();
  for (const std::string& item : items) {
    ConsoleColumnOne();
    ConsolePrint(item);
    ConsoleZone();
  }
  ConsoleNewLine();
  // What waited 50 ms is written then, so that a slow selection still shows its progress.
  uint64_t late = (GetTickCount64() - start) / 50 + 2;  // the tick is 10 to 16 ms
  for (SHORT y = 0; y <= cursor(reference).Y; ++y) {
    std::wstring expected(width, L'\0');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(reference, expected.data(), static_cast<DWORD>(width), COORD{0, y},
                                &read);
    expected.resize(read);
    EXPECT_EQ(Row(y), TextFromWide(expected)) << "row " << y;
  }
  EXPECT_EQ(Cursor().X, cursor(reference).X);
  EXPECT_EQ(Cursor().Y, cursor(reference).Y);
  // The control character's item and the new line are written on their own.
  EXPECT_LE(ConsoleWriteCalls() - calls, 4 + late);
  // Item by item, the padding follows the column the item left, wrapped or not.
  for (const std::string& item : items) {
    SetConsoleCursorPosition(reference, COORD{0, cursor(reference).Y});
    write(WideFromText(item));
    write(std::wstring(static_cast<size_t>(14 - cursor(reference).X % 14), L' '));
    ConsoleColumnOne();
    ConsolePrint(item);
    ConsoleZone();
    ConsoleFlush();
    EXPECT_EQ(Cursor().X, cursor(reference).X) << item.size();
    EXPECT_EQ(Cursor().Y, cursor(reference).Y) << item.size();
  }
  CloseHandle(reference);
  ConsoleNewLine();

  calls = ConsoleWriteCalls();
  start = GetTickCount64();
  for (int i = 0; i < 200; ++i) {
    ConsoleColumnOne();
    ConsolePrint("C:\\D\\" + std::to_string(i) + ".xml");
    ConsoleZone();
  }
  ConsoleNewLine();
  late = (GetTickCount64() - start) / 50 + 2;
  EXPECT_EQ(Trimmed(Cursor().Y - 1), "C:\\D\\199.xml");
  EXPECT_LE(ConsoleWriteCalls() - calls, 2 + late);  // 600 console calls, one at a time
}

}  // namespace
