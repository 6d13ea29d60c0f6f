/*
 * Checks the rules that turn a command line into a saved file: finding the URL, choosing a local
 * name, judging the server's answer, sizing reads and holding the body. The tests call these rules
 * directly, so they need no connection, window or disk. The table loops use EXPECT and print the
 * input, so one failing row names itself and the rest still run. The BodyBuffer tests each build
 * their own buffer, and those that fill it in steps share FillTo, whose position-dependent bytes
 * reveal data lost or moved during growth.
 */
#include "download-utility/download_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace webget {
namespace {

struct CommandLineCase {
  const char* line;
  // "" means the line gives no URL; CWebgetDlg::OnTimer then ends the dialog without downloading.
  const char* url;
};

// The URL is whatever follows the last blank or tab, less its quotes. A trailing blank therefore
// gives "", even after a valid URL, and a quoted program path must be skipped as a unit, or
// "get.exe" would pass for a URL.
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
  const char* path;
  const char* name;  // "" = refused
};

// The path is cut at the last raw slash or backslash before escapes are decoded, and the decoded
// result is then checked. So "/a\..\..\evil" gives "evil", while "/a%2F..%2Fevil" still holds
// slashes after decoding and is refused. Malformed escapes such as "%zz" stay as literal text.
// Device names are refused in either case and with an extension, but only as the whole stem:
// "com9.log" is refused, "COM10" and "console.txt" are kept.
TEST(LocalFileName, KeepsEveryFileInTheCurrentFolder) {
  const NameCase cases[] = {
      {"/data/file.bin", "file.bin"},
      {"/file.bin", "file.bin"},
      {"file.bin", "file.bin"},
      {"/a\\..\\..\\evil", "evil"},
      {"/dir/..\\x.txt", "x.txt"},
      {"/my%20file.txt", "my file.txt"},
      {"/100%.txt", "100%.txt"},
      {"/bad%zzescape", "bad%zzescape"},
      {"/.hidden", ".hidden"},
      {"/COM10", "COM10"},
      {"/console.txt", "console.txt"},
      {"/nullable", "nullable"},
      // Refused: nothing to name, or names the platform treats specially.
      {"", ""},
      {"/", ""},
      {"/dir/", ""},
      {"/dir\\", ""},
      {"/.", ""},
      {"/..", ""},
      {"/%2E%2E", ""},
      {"/name.", ""},
      {"/name ", ""},
      {"/name%20", ""},
      {"/NUL", ""},
      {"/nul", ""},
      {"/COM1", ""},
      {"/com9.log", ""},
      {"/LPT1", ""},
      {"/con.txt", ""},
      {"/CON .txt", ""},
      {"/aux.tar.gz", ""},
      {"/PRN", ""},
      {"/CONOUT$", ""},
      {"/a%2F..%2Fevil", ""},
      {"/a%5C..%5Cevil", ""},
      {"/x%3Ay", ""},
      {"/x%00y", ""},
      {"/x%0Ay", ""},
      {"/a<b", ""},
      {"/a>b", ""},
      {"/a\"b", ""},
      {"/a|b", ""},
      {"/a?b", ""},
      {"/a*b", ""},
      {"/c:evil", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalFileName(c.path), c.name) << c.path;
}

TEST(LocalFileName, RefusesNamesLongerThanAPathComponent) {
  // 255 characters is the longest name accepted; one more is refused rather than shortened.
  EXPECT_EQ(LocalFileName("/" + std::string(255, 'a')), std::string(255, 'a'));
  EXPECT_EQ(LocalFileName("/" + std::string(256, 'a')), "");
}

// Works on the raw URL, so the query stays in the result. The dialog shows this text first and
// replaces it once LocalFileName has produced the real name.
TEST(TextAfterLastSlash, IsTheWholeUrlWithoutASlash) {
  EXPECT_EQ(TextAfterLastSlash("http://h/d/f.txt?q=1"), "f.txt?q=1");
  EXPECT_EQ(TextAfterLastSlash("plainname"), "plainname");
  EXPECT_EQ(TextAfterLastSlash("http://h/"), "");
}

TEST(FormatStatus, CutsLongTextsToTheStatusBuffer) {
  std::string longName(2000, 'n');
  std::string text = FormatStatus("Resolving name for %s", longName.c_str());
  // One place of the capacity belongs to the terminator, so a cut text has kStatusCapacity - 1
  // characters.
  EXPECT_EQ(text.size(), kStatusCapacity - 1);
  EXPECT_EQ(text.compare(0, 19, "Resolving name for "), 0);
  // 1.25 is exact in binary and lies halfway between 1.2 and 1.3; the expected text relies on such
  // ties rounding to the even digit.
  EXPECT_EQ(FormatStatus("Read %d bytes (%0.1f Kb/s)", 2048, 1.25),
            "Read 2048 bytes (1.2 Kb/s)");
  EXPECT_EQ(FormatStatus("Request complete, dwResult = %8.8X, dwError = %8.8X", 1u, 0x2eeu),
            "Request complete, dwResult = 00000001, dwError = 000002EE");
}

TEST(BoundedText, TakesAtMostTheLimitAndDropsTheLineEnd) {
  // The length 100 exceeds the literal, so the copy has to stop at the terminator.
  EXPECT_EQ(BoundedText("The server name could not be resolved\r\n", 100, 254),
            "The server name could not be resolved");
  std::string huge(1000, 'e');
  EXPECT_EQ(BoundedText(huge.c_str(), huge.size(), 254).size(), 254u);
  // Here no terminator exists, so the given length alone must stop the scan.
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(BoundedText(unterminated, 3, 254), "abc");
  EXPECT_EQ(BoundedText(nullptr, 5, 254), "");
}

struct LengthCase {
  const char* text;
  bool ok;
  std::uint64_t length;
};

// Blanks around the number are allowed, but signs and inner blanks are not. The largest accepted
// value is 2^64 - 1; 2^64 is refused instead of wrapping to 0.
TEST(ParseContentLength, RefusesWhatIsNotOnePlainNumber) {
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
    // The output is compared only for accepted texts, so its value after a refusal is not fixed
    // here.
    if (c.ok) EXPECT_EQ(length, c.length) << c.text;
  }
}

struct AnswerCase {
  AnswerFacts answer;
  std::uint64_t received;
  bool whole;
};

// With a known length the received count must match exactly: 9 and 11 of 10 both fail. Without
// one, any count passes if the status is 2xx or absent.
TEST(IsWholeBody, OnlyA2xxAnswerWithItsWholeBody) {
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

// Growth needs a read that is both full and quick, since a short read says nothing about the speed
// of a larger one. Doubling stops at kMaxReadChunk and halving at kMinReadChunk, so kMinReadChunk
// + 1 falls to the minimum, not to half.
TEST(NextReadChunk, GrowsOnQuickFullReadsAndShrinksOnSlowOnes) {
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
  while (buffer.Size() < bytes) {
    std::size_t room = 0;
    char* at = buffer.Room(room);
    if (!at) return false;
    // Room may offer more space than is wanted; the cap makes Size end at exactly `bytes`, which
    // the capacity checks depend on.
    std::size_t n = std::min(room, bytes - buffer.Size());
    // The pattern uses Size from before Commit, so a byte at position p holds p & 0xFF even across
    // several rounds.
    for (std::size_t i = 0; i < n; ++i) at[i] = static_cast<char>((buffer.Size() + i) & 0xFF);
    buffer.Commit(n);
  }
  return true;
}

TEST(BodyBuffer, GrowsByDoublingAndKeepsItsBytes) {
  BodyBuffer buffer;
  ASSERT_TRUE(FillTo(buffer, 64 * 1024));
  EXPECT_EQ(buffer.Capacity(), 64u * 1024);
  // One byte beyond 64 KiB forces a doubling to 128 KiB; 300 KiB then passes 256 KiB and ends at
  // 512 KiB.
  ASSERT_TRUE(FillTo(buffer, 64 * 1024 + 1));
  EXPECT_EQ(buffer.Capacity(), 128u * 1024);
  ASSERT_TRUE(FillTo(buffer, 300 * 1024));
  EXPECT_EQ(buffer.Capacity(), 512u * 1024);
  for (std::size_t i = 0; i < buffer.Size(); ++i)
    ASSERT_EQ(static_cast<unsigned char>(buffer.Data()[i]), i & 0xFF) << i;
}

TEST(BodyBuffer, ReservesAKnownLengthAtOnce) {
  BodyBuffer buffer;
  // CUrlFetcher::Fetch reserves in this way: the announced length plus one, here for a body of
  // 100000 bytes.
  ASSERT_TRUE(buffer.Reserve(100001));
  EXPECT_EQ(buffer.Capacity(), 100001u);
  ASSERT_TRUE(FillTo(buffer, 100000));
  std::size_t room = 0;
  ASSERT_NE(buffer.Room(room), nullptr);
  EXPECT_EQ(room, 1u);  // the read that finds the end needs no growth
}

TEST(BodyBuffer, RefusesToGrowPastItsLimitAndKeepsWhatItHolds) {
  BodyBuffer buffer(100 * 1024);
  EXPECT_FALSE(buffer.Reserve(100 * 1024 + 1));
  ASSERT_TRUE(FillTo(buffer, 100 * 1024));
  EXPECT_EQ(buffer.Capacity(), 100u * 1024);  // the last doubling stops at the limit
  // At the limit Room returns null, which ReadBody reports as no room, and the bytes already held
  // stay readable.
  std::size_t room = 0;
  EXPECT_EQ(buffer.Room(room), nullptr);
  EXPECT_EQ(buffer.Size(), 100u * 1024);
  EXPECT_EQ(static_cast<unsigned char>(buffer.Data()[1000]), 1000 & 0xFF);
}

TEST(BodyBuffer, AppendGrowsAsFarAsNeededUpToTheLimit) {
  BodyBuffer buffer(200 * 1024);
  std::string piece(100 * 1024, 'p');
  ASSERT_TRUE(buffer.Append(piece.data(), piece.size()));
  // Append doubles until the piece fits, so 100 KiB takes 128 KiB. The second piece needs 200 KiB,
  // where a doubling to 256 KiB would pass the limit.
  EXPECT_EQ(buffer.Capacity(), 128u * 1024);
  EXPECT_FALSE(buffer.Full());
  ASSERT_TRUE(buffer.Append(piece.data(), piece.size()));
  EXPECT_EQ(buffer.Size(), 200u * 1024);
  EXPECT_TRUE(buffer.Full());
  EXPECT_FALSE(buffer.Append("x", 1));
  EXPECT_EQ(buffer.Size(), 200u * 1024);
  EXPECT_EQ(std::string(buffer.Data(), 3), "ppp");
}

TEST(BodyBuffer, TheLimitKeepsCountsWithinA32BitInt) {
  // ShowProgress takes the size as an int, so a larger limit would overflow its count.
  EXPECT_EQ(kMaxBodyBytes, 0x7FFFFFFFu);
  BodyBuffer buffer;
  // The cast comes before the addition so that the sum is formed in size_t.
  EXPECT_FALSE(buffer.Reserve(std::size_t(kMaxBodyBytes) + 1));
  EXPECT_EQ(buffer.Capacity(), 0u);
}

}  // namespace
}  // namespace webget
