/*
 * Pins the rules that turn a command line, a URL and a server's answer into a file name, a verdict
 * or a status text, and checks how the body buffer grows. Most tests walk a table of inputs and
 * expected results with EXPECT, so one wrong row does not hide the others, and print the row's
 * input on failure. The buffer tests write through FillTo, which asks for room and commits what it
 * wrote. They use ASSERT where later steps build on the earlier ones.
 */
#include "download-utility/download_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace webget {
namespace {

struct CommandLineCase {
  const char* line;
  const char* url;
};

TEST(UrlFromCommandLine, TakesTheLastWordAfterTheProgramPath) {
  const CommandLineCase cases[] = {
      {"webget.exe http://h/a.bin", "http://h/a.bin"},
      {"C:\\tools\\webget.exe  http://h/a.bin", "http://h/a.bin"},
      {"webget.exe one two http://h/last", "http://h/last"},
      {"webget.exe\thttp://h/tab", "http://h/tab"},
      {"\"C:\\Program Files\\webget.exe\" http://h/a", "http://h/a"},
      {"webget.exe \"http://h/quoted\"", "http://h/quoted"},
      // Nothing after the program: a path with blanks must not yield a URL.
      {"\"C:\\Program Files\\web get.exe\"", ""},
      {"\"C:\\Program Files\\web get.exe\" ", ""},
      {"webget.exe", ""},
      {"webget.exe ", ""},
      {"webget.exe http://h/a ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlFromCommandLine(c.line), c.url) << c.line;
  EXPECT_EQ(UrlFromCommandLine(nullptr), "");
}

struct NameCase {
  const char* url;
  const char* name;
};

TEST(FileNameFromUrl, TakesTheLastSegmentThenWhatFollowsTheLastBackslashOrColon) {
  const NameCase cases[] = {
      {"http://h/data/file.bin", "file.bin"},
      {"http://h/file.bin", "file.bin"},
      {"file.bin", "file.bin"},
      {"http://h/c:x.txt", "x.txt"},
      {"http://h/dir/c:\\windows\\x.txt", "x.txt"},
      {"http://h/a\\..\\..\\evil", "evil"},
      {"http://h/dir/..\\x.txt", "x.txt"},
      // Taken as it stands: escapes are not decoded, so they cannot make a separator.
      {"http://h/a%5Cb.txt", "a%5Cb.txt"},
      {"http://h/a%2F..%2Fevil", "a%2F..%2Fevil"},
      {"http://h/c%3Aevil", "c%3Aevil"},
      {"http://h/my%20file.txt", "my%20file.txt"},
      // The last '/' of the whole URL, query included.
      {"http://h/dir/x?y=1", "x?y=1"},
      {"http://h/get?path=/a/b.txt", "b.txt"},
      {"http://h:8080", "8080"},
      {"http://h/dir/", ""},
      {"http://h/x:", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FileNameFromUrl(c.url), c.name) << c.url;
}

struct RefusalCase {
  // A std::string rather than a pointer, because one row holds a null character in the middle,
  // where a C string would end.
  std::string name;
  const char* refusal;  // "" = safe
};

TEST(NameRefusal, RefusesOnlyWhatIsUnsafeOnWindowsAndSaysWhy) {
  // A device name is matched without regard to case on the part before the first dot, less its
  // trailing blanks: "aux.tar.gz" and "CON .txt" are refused, while "COM10" and "console.txt"
  // pass. "." and ".." get the folder reason although they end in a dot too; "..." gets the dot
  // reason. The literal "a\x7F" "b" is split because the hex escape would otherwise take the b as
  // another digit.
  const RefusalCase cases[] = {
      {"file.bin", ""},
      {"a%5Cb.txt", ""},
      {"100%.txt", ""},
      {".hidden", ""},
      {"COM10", ""},
      {"console.txt", ""},
      {"nullable", ""},
      {"my file.txt", ""},
      {"a\x7F" "b", ""},
      {std::string(255, 'a'), ""},
      {"", "No file name in the URL"},
      {".", "\".\" names a folder, not a file"},
      {"..", "\"..\" names a folder, not a file"},
      {"NUL", "\"NUL\" is a device name of Windows"},
      {"nul", "\"nul\" is a device name of Windows"},
      {"COM1", "\"COM1\" is a device name of Windows"},
      {"com9.log", "\"com9.log\" is a device name of Windows"},
      {"LPT1", "\"LPT1\" is a device name of Windows"},
      {"con.txt", "\"con.txt\" is a device name of Windows"},
      {"CON .txt", "\"CON .txt\" is a device name of Windows"},
      {"aux.tar.gz", "\"aux.tar.gz\" is a device name of Windows"},
      {"PRN", "\"PRN\" is a device name of Windows"},
      {"CONOUT$", "\"CONOUT$\" is a device name of Windows"},
      {std::string("x\0y", 3), "The file name holds a control character"},
      {"x\ny", "The file name holds a control character"},
      {"a<b", "The file name holds the reserved character '<'"},
      {"a>b", "The file name holds the reserved character '>'"},
      {"a\"b", "The file name holds the reserved character '\"'"},
      {"a|b", "The file name holds the reserved character '|'"},
      {"x?y=1", "The file name holds the reserved character '?'"},
      {"a*b", "The file name holds the reserved character '*'"},
      {"name.", "\"name.\" ends in a dot or a blank, which Windows drops"},
      {"name ", "\"name \" ends in a dot or a blank, which Windows drops"},
      {"...", "\"...\" ends in a dot or a blank, which Windows drops"},
      {std::string(256, 'a'), "The file name is longer than 255 characters"},
  };
  const std::size_t root = 3;  // "C:\\", where a name of 255 characters still fits
  for (const auto& c : cases) EXPECT_EQ(NameRefusal(c.name, root), c.refusal) << c.name;
}

TEST(NameRefusal, TheFolderAndTheNameMustFitInAPath) {
  // The folder, the name and two more bytes must fit in kMaxPathBytes. With a name of 100, a
  // folder of kMaxPathBytes - 102 just fits, and one byte more is refused.
  const std::string name(100, 'n');
  EXPECT_EQ(NameRefusal(name, kMaxPathBytes - 2 - name.size()), "");
  EXPECT_EQ(NameRefusal(name, kMaxPathBytes - 1 - name.size()),
            "The file name is too long for the current folder");
}

TEST(ProgressText, ShowsARateOnlyOverATimeLongEnoughToRate) {
  // The threshold itself is already rated. That row also fixes the constant: 512 KB shown as
  // 1024.0 Kb/s means half a second, so a change of kShortestRatedSeconds needs a new expected
  // text. The last row is 20971520 / 1024 / 4 = 5120.
  const struct {
    int total;
    double seconds;
    const char* text;
  } cases[] = {
      {13, 0.0, "Read 13 bytes"},
      {13, 0.000002, "Read 13 bytes"},
      {65536, kShortestRatedSeconds / 2, "Read 65536 bytes"},
      {512 * 1024, kShortestRatedSeconds, "Read 524288 bytes (1024.0 Kb/s)"},
      {20971520, 4.0, "Read 20971520 bytes (5120.0 Kb/s)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressText(c.total, c.seconds), c.text) << c.seconds;
}

TEST(TextAfterLastSlash, IsTheWholeUrlWithoutASlash) {
  EXPECT_EQ(TextAfterLastSlash("http://h/d/f.txt?q=1"), "f.txt?q=1");
  EXPECT_EQ(TextAfterLastSlash("plainname"), "plainname");
  EXPECT_EQ(TextAfterLastSlash("http://h/"), "");
}

TEST(FormatStatus, CutsLongTextsToTheStatusBuffer) {
  std::string longName(2000, 'n');
  std::string text = FormatStatus("Resolving name for %s", longName.c_str());
  // One place of the capacity stays free for the terminating null.
  EXPECT_EQ(text.size(), kStatusCapacity - 1);
  EXPECT_EQ(text.compare(0, 19, "Resolving name for "), 0);
  // 1.25 is exact in binary and so a true tie at one decimal; the expected 1.2 comes from rounding
  // to the even digit.
  EXPECT_EQ(FormatStatus("Read %d bytes (%0.1f Kb/s)", 2048, 1.25),
            "Read 2048 bytes (1.2 Kb/s)");
  EXPECT_EQ(FormatStatus("Request complete, dwResult = %8.8X, dwError = %8.8X", 1u, 0x2eeu),
            "Request complete, dwResult = 00000001, dwError = 000002EE");
}

TEST(BoundedText, TakesAtMostTheLimitAndDropsTheLineEnd) {
  EXPECT_EQ(BoundedText("The server name could not be resolved\r\n", 100, 254),
            "The server name could not be resolved");
  std::string huge(1000, 'e');
  EXPECT_EQ(BoundedText(huge.c_str(), huge.size(), 254).size(), 254u);
  // The array has no terminating null, so the given length alone must bound the read: 3 of its 4
  // characters are taken.
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(BoundedText(unterminated, 3, 254), "abc");
  // A null pointer gives an empty text even when the length beside it is not zero.
  EXPECT_EQ(BoundedText(nullptr, 5, 254), "");
}

struct LengthCase {
  const char* text;
  bool ok;
  std::uint64_t length;
};

TEST(ParseContentLength, RefusesWhatIsNotOnePlainNumber) {
  // Blanks around the number are allowed, but a blank inside it or a sign is not. 4294967301 is
  // 2^32 + 5, which a 32-bit count would turn into 5. The largest accepted value is 2^64 - 1; the
  // next number is refused instead of wrapping to 0.
  const LengthCase cases[] = {
      {"0", true, 0},
      {"1234", true, 1234},
      {" 42 ", true, 42},
      {"2147483647", true, 2147483647ull},
      {"3000000000", true, 3000000000ull},
      {"4294967301", true, 4294967301ull},  // not wrapped to 5
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"", false, 0},
      {"  ", false, 0},
      {"-1", false, 0},
      {"12a", false, 0},
      {"1 2", false, 0},
      {"+5", false, 0},
  };
  for (const auto& c : cases) {
    std::uint64_t length = 0;
    EXPECT_EQ(ParseContentLength(c.text, length), c.ok) << c.text;
    // The length is compared only for accepted texts, so the 0 in the refused rows is a filler and
    // promises nothing about the output after a refusal.
    if (c.ok) EXPECT_EQ(length, c.length) << c.text;
  }
}

struct AnswerCase {
  AnswerFacts answer;
  std::uint64_t received;
  bool whole;
};

TEST(IsWholeBody, OnlyA2xxAnswerWithItsWholeBody) {
  // The facts are, in order: has a status, the status, has a length, the length. Without a known
  // length any count received passes, even 0; with one, the count must match exactly, so 9 and 11
  // of 10 both fail. A status outside 200 to 299 fails whatever the counts say.
  const AnswerCase cases[] = {
      {{true, 200, true, 10}, 10, true},
      {{true, 200, false, 0}, 7, true},      // chunked or closed by the server
      {{true, 204, true, 0}, 0, true},
      {{true, 299, false, 0}, 0, true},
      {{true, 200, true, 10}, 9, false},     // cut short
      {{true, 200, true, 10}, 11, false},
      {{true, 404, true, 5}, 5, false},
      {{true, 500, false, 0}, 20, false},
      {{true, 301, false, 0}, 0, false},
      {{true, 199, false, 0}, 0, false},
      {{true, 300, false, 0}, 0, false},
      {{false, 0, false, 0}, 3, true},       // a protocol without status codes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsWholeBody(c.answer, c.received), c.whole)
        << c.answer.status << " " << c.answer.length << " " << c.received;
  }
}

struct ChunkCase {
  std::size_t chunk, read;
  double seconds;
  std::size_t next;
};

TEST(NextReadChunk, GrowsOnQuickFullReadsAndShrinksOnSlowOnes) {
  // A full read doubles the chunk when it is quick (0.01 s), keeps it at 0.1 s and halves it when
  // slow (2 s). Both ends are clamped: half of kMinReadChunk + 1 would fall below the minimum, so
  // the minimum is returned.
  const ChunkCase cases[] = {
      {kFirstReadChunk, kFirstReadChunk, 0.001, 2 * kFirstReadChunk},
      {kMaxReadChunk / 2, kMaxReadChunk / 2, 0.01, kMaxReadChunk},
      {kMaxReadChunk, kMaxReadChunk, 0.001, kMaxReadChunk},
      {kFirstReadChunk, 100, 0.001, kFirstReadChunk},  // the end of the body came early
      {kFirstReadChunk, kFirstReadChunk, 0.1, kFirstReadChunk},
      {kFirstReadChunk, kFirstReadChunk, 2.0, kFirstReadChunk / 2},
      {kMinReadChunk, kMinReadChunk, 5.0, kMinReadChunk},
      {kMinReadChunk + 1, kMinReadChunk + 1, 5.0, kMinReadChunk},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NextReadChunk(c.chunk, c.read, c.seconds), c.next) << c.chunk << " " << c.seconds;
}

// Fills the buffer up to `bytes` through Room/Commit, one byte pattern per position.
bool FillTo(BodyBuffer& buffer, std::size_t bytes) {
  // Filling goes on from what the buffer already holds, so successive calls on one buffer extend
  // it; a target at or below the present size does nothing and succeeds.
  while (buffer.Size() < bytes) {
    std::size_t room = 0;
    char* at = buffer.Room(room);
    if (!at) return false;
    // Room may offer more than is wanted; the cut makes the size end exactly at the target.
    std::size_t n = std::min(room, bytes - buffer.Size());
    // The pattern follows the position in the whole body, so it must be computed before Commit
    // moves Size. Bytes lost or shifted by a growth then show up.
    for (std::size_t i = 0; i < n; ++i) at[i] = static_cast<char>((buffer.Size() + i) & 0xFF);
    buffer.Commit(n);
  }
  return true;
}

TEST(BodyBuffer, GrowsByDoublingAndKeepsItsBytes) {
  BodyBuffer buffer;
  // Capacity goes 64 KB, 128 KB, 256 KB, 512 KB. A body of exactly 64 KB causes no doubling, one
  // byte more does, and 300 KB needs the step past 256 KB.
  ASSERT_TRUE(FillTo(buffer, 64 * 1024));
  EXPECT_EQ(buffer.Capacity(), 64u * 1024);
  ASSERT_TRUE(FillTo(buffer, 64 * 1024 + 1));
  EXPECT_EQ(buffer.Capacity(), 128u * 1024);
  ASSERT_TRUE(FillTo(buffer, 300 * 1024));
  EXPECT_EQ(buffer.Capacity(), 512u * 1024);
  for (std::size_t i = 0; i < buffer.Size(); ++i)
    ASSERT_EQ(static_cast<unsigned char>(buffer.Data()[i]), i & 0xFF) << i;
}

TEST(BodyBuffer, ReservesAKnownLengthAtOnce) {
  BodyBuffer buffer;
  // The capacity is the exact length asked for, not rounded up to a doubling. The downloader
  // reserves the announced length plus one in the same way.
  ASSERT_TRUE(buffer.Reserve(100001));
  EXPECT_EQ(buffer.Capacity(), 100001u);
  ASSERT_TRUE(FillTo(buffer, 100000));
  std::size_t room = 0;
  ASSERT_NE(buffer.Room(room), nullptr);
  EXPECT_EQ(room, 1u);  // the read that finds the end needs no growth
}

TEST(BodyBuffer, RefusesToGrowPastItsLimitAndKeepsWhatItHolds) {
  BodyBuffer buffer(100 * 1024);
  // A refused reservation leaves the buffer usable, as the filling after it shows.
  EXPECT_FALSE(buffer.Reserve(100 * 1024 + 1));
  ASSERT_TRUE(FillTo(buffer, 100 * 1024));
  EXPECT_EQ(buffer.Capacity(), 100u * 1024);  // the last doubling stops at the limit
  std::size_t room = 0;
  EXPECT_EQ(buffer.Room(room), nullptr);
  EXPECT_EQ(buffer.Size(), 100u * 1024);
  EXPECT_EQ(static_cast<unsigned char>(buffer.Data()[1000]), 1000 & 0xFF);
}

TEST(BodyBuffer, AppendGrowsAsFarAsNeededUpToTheLimit) {
  // The first piece needs 100 KB and gets 128 KB. The second needs 200 KB, where a doubling to 256
  // KB is cut to the limit and leaves the buffer exactly full.
  BodyBuffer buffer(200 * 1024);
  std::string piece(100 * 1024, 'p');
  ASSERT_TRUE(buffer.Append(piece.data(), piece.size()));
  EXPECT_EQ(buffer.Capacity(), 128u * 1024);
  EXPECT_FALSE(buffer.Full());
  ASSERT_TRUE(buffer.Append(piece.data(), piece.size()));
  EXPECT_EQ(buffer.Size(), 200u * 1024);
  EXPECT_TRUE(buffer.Full());
  // An append that does not fit fails without changing the size.
  EXPECT_FALSE(buffer.Append("x", 1));
  EXPECT_EQ(buffer.Size(), 200u * 1024);
  EXPECT_EQ(std::string(buffer.Data(), 3), "ppp");
}

TEST(BodyBuffer, TheLimitKeepsCountsWithinA32BitInt) {
  // The downloader casts the body size to int for its progress line, which is lossless only up to
  // this limit.
  EXPECT_EQ(std::int64_t(kMaxBodyBytes), std::int64_t(std::numeric_limits<std::int32_t>::max()));
  BodyBuffer buffer;
  EXPECT_FALSE(buffer.Reserve(std::size_t(kMaxBodyBytes) + 1));
  // The refusal comes before any memory is taken.
  EXPECT_EQ(buffer.Capacity(), 0u);
}

}  // namespace
}  // namespace webget
