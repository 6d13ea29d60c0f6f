#include "zqstart/service-shell/image-files/image_naming.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Ends in a backslash although the path format adds one too, so the expected paths hold two in a
// row.
const char kFolder[] = "c:\\kvltemp\\";

ImageFolderListing Listing(std::initializer_list<const char *> names) {
  ImageFolderListing listing;
  for (const char *name : names) listing.Add(name);
  return listing;
}

struct Call {
  uint16_t mode;
  const char *path;  // nullptr: nothing found
  int32_t cursorAfter;
};

// Runs calls in order over one listing, starting from cursor.
void RunCalls(const ImageFolderListing &listing, int32_t cursor, const std::vector<Call> &calls) {
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    char out[kPathTextSize] = "garbage";
    uint16_t found = ChooseImagePath(kFolder, listing, calls[i].mode, &cursor, out, sizeof out);
    if (calls[i].path == nullptr) {
      EXPECT_EQ(found, 0);
      EXPECT_STREQ(out, "");
    } else {
      EXPECT_EQ(found, 1);
      EXPECT_EQ(std::string(out), std::string(kFolder) + "\\" + calls[i].path);
    }
    EXPECT_EQ(cursor, calls[i].cursorAfter);
  }
}

TEST(ImageNaming, EmptyFolder) {
  RunCalls(Listing({}), -1,
           {{IMAGE_NEXT, nullptr, -1}, {IMAGE_PEEK, nullptr, -1}, {IMAGE_FIRST, nullptr, -1},
            {IMAGE_LAST, nullptr, -1}, {IMAGE_NEW, "KVL00000.TIF", -1}});
}

// A peek moves the cursor onto the file it finds (-1 to 3, later 5 to 7) but not past it, so the
// following IMAGE_NEXT returns the same file. At 8, one past the highest, IMAGE_NEXT returns
// before its advance and the cursor stays.
TEST(ImageNaming, DeliveryWalksPastGaps) {
  auto listing = Listing({"KVL00003.TIF", "KVL00004.TIF", "KVL00007.TIF"});
  RunCalls(listing, -1,
           {{IMAGE_PEEK, "KVL00003.TIF", 3},
            {IMAGE_NEXT, "KVL00003.TIF", 4},
            {IMAGE_NEXT, "KVL00004.TIF", 5},
            {IMAGE_PEEK, "KVL00007.TIF", 7},
            {IMAGE_NEXT, "KVL00007.TIF", 8},
            {IMAGE_NEXT, nullptr, 8},
            {IMAGE_PEEK, nullptr, 8},
            {IMAGE_FIRST, "KVL00003.TIF", 8},
            {IMAGE_LAST, "KVL00007.TIF", 8},
            {IMAGE_NEW, "KVL00008.TIF", 8}});
}

TEST(ImageNaming, NewNamePullsTheCursorBack) {
  auto listing = Listing({"KVL00003.TIF"});
  RunCalls(listing, 50, {{IMAGE_NEW, "KVL00004.TIF", 4}, {IMAGE_PEEK, nullptr, 4}});
}

TEST(ImageNaming, RawFilesAndTheRawFlag) {
  auto listing = Listing({"kvl00005.raw"});
  RunCalls(listing, -1,
           {{IMAGE_PEEK, "KVL00005.RAW", 5},
            {IMAGE_PEEK | IMAGE_RAW_EXT, "KVL00005.raw", 5},
            {IMAGE_NEXT, "KVL00005.RAW", 6}});
  // Ten files from 0 to 9 make the next number 10, still padded to five digits. The cursor stays
  // at -1, since a new name only ever pulls it down.
  auto tens = Listing({"KVL00000.TIF", "KVL00001.TIF", "KVL00002.RAW", "KVL00003.TIF",
                       "KVL00004.TIF", "KVL00005.TIF", "KVL00006.TIF", "KVL00007.TIF",
                       "KVL00008.TIF", "KVL00009.TIF"});
  RunCalls(tens, -1, {{IMAGE_NEW | IMAGE_RAW_EXT, "KVL00010.raw", -1}});
  // A number with both files gives the TIF one first.
  RunCalls(Listing({"KVL00002.RAW", "KVL00002.TIF"}), -1, {{IMAGE_NEXT, "KVL00002.TIF", 3}});
}

// Order goes by number, not by text: as text "KVL100000" would sort before "KVL99998".
TEST(ImageNaming, SixDigitNumbers) {
  RunCalls(Listing({"KVL99999.TIF"}), -1, {{IMAGE_NEW, "KVL100000.TIF", -1}});
  RunCalls(Listing({"KVL100000.TIF", "KVL99998.TIF"}), -1,
           {{IMAGE_NEXT, "KVL99998.TIF", 99999},
            {IMAGE_NEXT, "KVL100000.TIF", 100001},
            {IMAGE_NEW, "KVL100001.TIF", 100001}});
}

// The histogram file makes 12 the lowest and highest number without an image. IMAGE_NEXT starts at
// 12, finds nothing, moves to 13 and still advances to 14; IMAGE_NEW then pulls the cursor back to
// 13.
TEST(ImageNaming, OtherFilesOfANumberRaiseTheHighestOnly) {
  RunCalls(Listing({"KVL00012.his"}), -1,
           {{IMAGE_NEXT, nullptr, 14}, {IMAGE_NEW, "KVL00013.TIF", 13}});
  // Extensions that only begin like an image file's are not image files.
  RunCalls(Listing({"KVL00004.tiff", "KVL00006.TIFX", "KVL00008.rawdata", "KVL00009"}), -1,
           {{IMAGE_PEEK, nullptr, 10}, {IMAGE_NEW, "KVL00010.TIF", 10}});
}

// Each stray name breaks one rule, such as a sign or space before the digits, fewer than five
// digits, a leading zero in six, a letter after the number, or a value over the limit. Only
// KVL00002.TIF counts, so the next new number is 3.
TEST(ImageNaming, StrayNamesNeitherStopDeliveryNorShareANumber) {
  auto listing = Listing({"kvl-1.tif", "KVL99999999999.TIF", "KVL1000000000.TIF",
                          "KVL-00001.TIF", "KVL+00002.TIF", "KVL 00003.TIF", "KVL0004.TIF",
                          "KVL012345.TIF", "KVL00005a.TIF", "kvlnotes.txt", "KVL.TIF",
                          "readme.txt", "KVL00002.TIF"});
  RunCalls(listing, -1,
           {{IMAGE_PEEK, "KVL00002.TIF", 2},
            {IMAGE_NEXT, "KVL00002.TIF", 3},
            {IMAGE_NEXT, nullptr, 3},
            {IMAGE_NEW, "KVL00003.TIF", 3}});
}

// At the largest number a new name is refused, but the existing file is still delivered, and the
// cursor past it, 1000000000, fits a signed 32-bit value.
TEST(ImageNaming, NumbersStopBeforeTheCursorWouldOverflow) {
  RunCalls(Listing({"KVL999999998.TIF"}), -1,
           {{IMAGE_NEW, "KVL999999999.TIF", -1}});
  RunCalls(Listing({"KVL999999999.TIF"}), -1,
           {{IMAGE_NEW, nullptr, -1},
            {IMAGE_NEXT, "KVL999999999.TIF", 1000000000},
            {IMAGE_NEXT, nullptr, 1000000000}});
}

TEST(ImageNaming, PathThatDoesNotFitIsAFailureNotACutPath) {
  auto listing = Listing({"KVL00001.TIF"});
  std::string folder(260 - 1 - 13, 'd');  // "\KVL00001.TIF" is 13 characters
  int32_t cursor = -1;
  char out[kPathTextSize];
  EXPECT_EQ(ChooseImagePath(folder.c_str(), listing, IMAGE_PEEK, &cursor, out, sizeof out), 1);
  EXPECT_EQ(std::string(out).size(), 259u);
  folder += 'd';
  EXPECT_EQ(ChooseImagePath(folder.c_str(), listing, IMAGE_PEEK, &cursor, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(ChooseImagePath(folder.c_str(), listing, IMAGE_NEW, &cursor, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

// IMAGE_RAW_EXT alone leaves mode 0 once the flag is masked off, so it is as unknown as 0 and 6,
// and the cursor is not touched.
TEST(ImageNaming, UnknownModesFindNothing) {
  auto listing = Listing({"KVL00001.TIF"});
  RunCalls(listing, -1, {{0, nullptr, -1}, {6, nullptr, -1}, {IMAGE_RAW_EXT, nullptr, -1}});
}

}  // namespace
