/*
 * Turns one listing of a folder into one path for the requested mode, working on names alone. Add
 * passes each name through ParseImageFileName and keeps the number range and the image extensions
 * seen; ChooseImagePath then picks by mode from that listing. The listing must be complete first,
 * since its highest number decides the next new name. The caller keeps the cursor between calls,
 * and only the new, next and peek modes can move it.
 */
#include "zqstart/service-shell/image-files/image_naming.h"

#include <cctype>
#include <cstdio>

namespace {

// Only text is folded, so lower must be given in lower case. A shorter text stops at its
// terminator, and the last test refuses a longer one such as "tiff".
bool SameLetters(const char *text, const char *lower) {
  for (; *lower != '\0'; ++text, ++lower) {
    if (std::tolower(static_cast<unsigned char>(*text)) != *lower) return false;
  }
  return *text == '\0';
}

// The tests stop at the first mismatch, so a name shorter than three characters is not read past
// its terminator.
bool StartsWithKvl(const char *name) {
  return std::tolower(static_cast<unsigned char>(name[0])) == 'k' &&
         std::tolower(static_cast<unsigned char>(name[1])) == 'v' &&
         std::tolower(static_cast<unsigned char>(name[2])) == 'l';
}

}  // namespace

bool ParseImageFileName(const char *fileName, int32_t *number, const char **extension) {
  if (!StartsWithKvl(fileName)) return false;
  const char *digits = fileName + 3;
  size_t count = 0;
  int64_t value = 0;
  while (std::isdigit(static_cast<unsigned char>(digits[count]))) {
    // Refusing an eleventh digit keeps value at 9999999999 or less, which fits 64 bits, so the
    // range test below sees the true number.
    if (count == 10) return false;
    value = value * 10 + (digits[count] - '0');
    ++count;
  }
  // "%05ld" writes exactly five digits, or more without a leading zero.
  bool canonical = count == 5 || (count > 5 && digits[0] != '0');
  if (!canonical || value > LARGEST_IMAGE_NUMBER) return false;
  char after = digits[count];
  if (after != '\0' && after != '.') return false;
  *number = static_cast<int32_t>(value);
  *extension = after == '.' ? digits + count + 1 : digits + count;
  return true;
}

void ImageFolderListing::Add(const char *fileName) {
  int32_t number;
  const char *extension;
  if (!ParseImageFileName(fileName, &number, &extension)) return;
  if (lowest_ < 0 || number < lowest_) lowest_ = number;
  if (number > highest_) highest_ = number;
  // Other extensions get no entry in images_, yet have already widened the range above. The bits
  // are combined, so a number with both files keeps both in either order.
  if (SameLetters(extension, "tif")) images_[number] |= TIF;
  if (SameLetters(extension, "raw")) images_[number] |= RAW;
}

int32_t ImageFolderListing::FirstImageFrom(int32_t from) const {
  auto found = images_.lower_bound(from);
  return found == images_.end() ? -1 : found->first;
}

bool ImageFolderListing::HasTif(int32_t number) const {
  auto found = images_.find(number);
  return found != images_.end() && (found->second & TIF);
}

bool ImageFolderListing::HasRaw(int32_t number) const {
  auto found = images_.find(number);
  return found != images_.end() && (found->second & RAW);
}

namespace {

bool FormatImagePath(const char *folder, int32_t number, const char *extension, char *out,
                     size_t size) {
  int length = std::snprintf(out, size, "%s\\KVL%05ld.%s", folder,
                             static_cast<long>(number), extension);
  // snprintf returns the length it needed without the terminator, so a result equal to size
  // already means a cut path.
  return length >= 0 && static_cast<size_t>(length) < size;
}

// The path of an existing image file of this number, the TIF one before the RAW one.
bool ProbeImage(const char *folder, const ImageFolderListing &listing, int32_t number,
                char *out, size_t size) {
  if (listing.HasTif(number)) return FormatImagePath(folder, number, "TIF", out, size);
  if (listing.HasRaw(number)) return FormatImagePath(folder, number, "RAW", out, size);
  return false;
}

// IMAGE_NEXT and IMAGE_PEEK: the first image file at or after the cursor; the cursor is
// first kept between the lowest number and one past the highest, and gaps are skipped.
bool FindUnreadImage(const char *folder, const ImageFolderListing &listing, bool advance,
                     int32_t *cursor, char *out, size_t size) {
  int32_t lowest = listing.Lowest(), highest = listing.Highest();
  // For an empty listing both bounds are -1: a cursor of 5 drops to 0, -1 stays, and the range
  // test after the clamps turns both away.
  if (*cursor < lowest) *cursor = lowest;
  if (*cursor > highest + 1) *cursor = highest + 1;
  if (*cursor < 0 || *cursor > highest) return false;
  int32_t hit = listing.FirstImageFrom(*cursor);
  *cursor = hit < 0 ? highest + 1 : hit;
  bool found = hit >= 0 && ProbeImage(folder, listing, hit, out, size);
  if (advance) *cursor += 1;
  return found;
}

// IMAGE_NEW: the number after the highest; the cursor is pulled back to it.
bool MakeNewImagePath(const char *folder, const ImageFolderListing &listing,
                      int32_t *cursor, char *out, size_t size) {
  int32_t highest = listing.Highest();
  if (highest >= LARGEST_IMAGE_NUMBER) return false;  // the next name would not count
  int32_t number = highest < 0 ? 0 : highest + 1;
  // With highest 3 and cursor 50 the new number is 4. Left at 50, the cursor would be clamped to 5
  // once file 4 is listed, and delivery would pass over it.
  if (*cursor > number) *cursor = number;
  return FormatImagePath(folder, number, "TIF", out, size);
}

}  // namespace

uint16_t ChooseImagePath(const char *folder, const ImageFolderListing &listing,
                         uint16_t mode, int32_t *cursor, char *out, size_t size) {
  if (size == 0) return 0;
  bool raw = (mode & IMAGE_RAW_EXT) != 0;
  bool found = false;
  switch (mode & ~IMAGE_RAW_EXT) {
    case IMAGE_FIRST:
      found = listing.Lowest() >= 0 && listing.Lowest() <= 99999 &&
              ProbeImage(folder, listing, listing.Lowest(), out, size);
      break;
    case IMAGE_LAST:
      found = listing.Highest() >= 0 &&
              ProbeImage(folder, listing, listing.Highest(), out, size);
      break;
    case IMAGE_NEW:
      found = MakeNewImagePath(folder, listing, cursor, out, size);
      break;
    case IMAGE_NEXT:
    case IMAGE_PEEK:
      found = FindUnreadImage(folder, listing, (mode & ~IMAGE_RAW_EXT) == IMAGE_NEXT,
                              cursor, out, size);
      break;
    default:
      break;
  }
  if (!found) {
    out[0] = '\0';
    return 0;
  }
  if (raw) {
    // The flag only respells the ending after the choice is made. Both extensions have three
    // letters, so the length that was checked against size stays the same.
    size_t length = 0;
    while (out[length] != '\0') ++length;
    out[length - 3] = 'r';
    out[length - 2] = 'a';
    out[length - 1] = 'w';
  }
  return 1;
}
