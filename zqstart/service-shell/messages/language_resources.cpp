/*
 * Walks the bytes of a PE file from its headers down to single menu items and answers false at the
 * first structure that would run past its container. ImageFile must read the headers first, since
 * Locate needs the recorded sections to turn an image address into a span of file bytes.
 * ResourceTree then recurses through the resource directories and hands string and menu leaves to
 * the format checks. The data travels as Bytes views, which own nothing, so the caller's buffer
 * must outlive the check.
 */
#include "zqstart/service-shell/messages/language_resources.h"

namespace {

enum : uint32_t {
  RESOURCE_DIRECTORY_INDEX = 2,
  RESOURCE_TYPE_MENU = 4,
  RESOURCE_TYPE_STRING = 6,
  RESOURCE_LEVELS = 3,        // type, name, language
  RESOURCE_ENTRY_LIMIT = 65536,  // a tree may share subdirectories; bound the walk
  MENU_LEVEL_LIMIT = 16,
};

// The readers do no checking of their own: a Has covering the same bytes must come before U16, U32
// or Slice.
class Bytes {
 public:
  Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  // Subtracts instead of adding, so a huge offset or length cannot wrap round: with size 100,
  // offset 90 and length 20 fail because 20 > 10.
  bool Has(size_t offset, size_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  uint16_t U16(size_t offset) const { return uint16_t(data_[offset] | data_[offset + 1] << 8); }
  uint32_t U32(size_t offset) const { return U16(offset) | uint32_t(U16(offset + 2)) << 16; }
  Bytes Slice(size_t offset, size_t length) const { return Bytes(data_ + offset, length); }
  size_t Size() const { return size_; }

 private:
  const uint8_t *data_;
  size_t size_;
};

struct Section {
  uint32_t address, rawSize, rawOffset;
};

class ImageFile {
 public:
  explicit ImageFile(Bytes file) : file_(file) {}

  bool ReadHeaders() {
    if (!file_.Has(0, 0x40) || file_.U16(0) != 0x5A4D) return false;  // "MZ"
    size_t pe = file_.U32(0x3C);
    if (!file_.Has(pe, 24) || file_.U32(pe) != 0x00004550) return false;  // "PE\0\0"
    size_t sections = file_.U16(pe + 6), optionalSize = file_.U16(pe + 20);
    size_t optional = pe + 24;
    if (!file_.Has(optional, optionalSize) || optionalSize < 2) return false;
    uint16_t magic = file_.U16(optional);
    // PE32 has 96 bytes before its data directories and PE32+ has 112; the directory count is the
    // last field before them, at 92 or 108.
    size_t directories = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
    if (directories == 0 || optionalSize < directories) return false;
    size_t count = file_.U32(optional + directories - 4);
    // The resource entry is the third, so a PE32 optional header must have at least 96 + 24 = 120
    // bytes.
    if (count <= RESOURCE_DIRECTORY_INDEX ||
        optionalSize < directories + 8 * (RESOURCE_DIRECTORY_INDEX + 1)) {
      return false;
    }
    resourceAddress_ = file_.U32(optional + directories + 8 * RESOURCE_DIRECTORY_INDEX);
    resourceSize_ = file_.U32(optional + directories + 8 * RESOURCE_DIRECTORY_INDEX + 4);
    size_t table = optional + optionalSize;
    if (sections > 96 || !file_.Has(table, 40 * sections)) return false;
    for (size_t i = 0; i < sections; ++i) {
      size_t header = table + 40 * i;
      Section section{file_.U32(header + 12), file_.U32(header + 16), file_.U32(header + 20)};
      if (section.rawSize != 0 && !file_.Has(section.rawOffset, section.rawSize)) return false;
      sections_[sectionCount_++] = section;
    }
    return true;
  }

  // The file bytes behind an address range of the image, when the file holds them all.
  bool Locate(uint32_t address, uint32_t length, Bytes *out) const {
    for (size_t i = 0; i < sectionCount_; ++i) {
      const Section &s = sections_[i];
      if (address < s.address) continue;
      uint32_t inside = address - s.address;
      // A section at 0x2000 with 0x400 raw bytes at file offset 0x600 maps address 0x2100 to
      // offset 0x700, for lengths up to 0x300.
      if (inside > s.rawSize || length > s.rawSize - inside) continue;
      *out = file_.Slice(s.rawOffset + inside, length);
      return true;
    }
    return false;
  }

  uint32_t ResourceAddress() const { return resourceAddress_; }
  uint32_t ResourceSize() const { return resourceSize_; }

 private:
  Bytes file_;
  Section sections_[96] = {};
  size_t sectionCount_ = 0;
  uint32_t resourceAddress_ = 0, resourceSize_ = 0;
};

// A block is 16 counted UTF-16 strings without terminators; an absent one is a zero count, so the
// shortest sound block has 32 bytes.
bool StringBlockIsSound(Bytes block) {
  size_t at = 0;
  for (int string = 0; string < 16; ++string) {
    if (!block.Has(at, 2)) return false;
    size_t length = block.U16(at);
    at += 2;
    if (!block.Has(at, 2 * length)) return false;
    at += 2 * length;
  }
  return true;
}

// Moves at past a zero-terminated UTF-16 text.
bool SkipText(Bytes menu, size_t *at) {
  for (;;) {
    if (!menu.Has(*at, 2)) return false;
    uint16_t c = menu.U16(*at);
    *at += 2;
    if (c == 0) return true;
  }
}

// Moves at over one menu level. A popup's items follow its text directly, so they are walked
// before the popup's own end flag is tested.
bool MenuItemsAreSound(Bytes menu, size_t *at, uint32_t level) {
  if (level > MENU_LEVEL_LIMIT) return false;
  for (;;) {
    if (!menu.Has(*at, 2)) return false;
    uint16_t flags = menu.U16(*at);
    *at += 2;
    if (!(flags & 0x10)) *at += 2;  // not a popup: the command id
    if (!SkipText(menu, at)) return false;
    if ((flags & 0x10) && !MenuItemsAreSound(menu, at, level + 1)) return false;
    if (flags & 0x80) return true;  // last item of this level
  }
}

// The same walk for the extended format: 14 fixed bytes with the flags in the last two, then text
// padded to a multiple of 4 from the menu's start. An item at 8 with the text "A" ends at 8 + 14 +
// 4 = 26, so what follows starts at 28.
bool ExtendedMenuItemsAreSound(Bytes menu, size_t *at, uint32_t level) {
  if (level > MENU_LEVEL_LIMIT) return false;
  for (;;) {
    if (!menu.Has(*at, 14)) return false;
    uint16_t flags = menu.U16(*at + 12);
    *at += 14;
    if (!SkipText(menu, at)) return false;
    *at = (*at + 3) & ~size_t(3);
    if (flags & 0x01) {
      *at += 4;  // help id of a popup
      if (!ExtendedMenuItemsAreSound(menu, at, level + 1)) return false;
    }
    if (flags & 0x80) return true;
  }
}

bool MenuIsSound(Bytes menu) {
  if (!menu.Has(0, 4)) return false;
  size_t at = 4 + menu.U16(2);
  switch (menu.U16(0)) {
    case 0:
      return MenuItemsAreSound(menu, &at, 0);
    case 1:
      return ExtendedMenuItemsAreSound(menu, &at, 0);
    default:
      return false;
  }
}

class ResourceTree {
 public:
  ResourceTree(const ImageFile &image, Bytes tree) : image_(image), tree_(tree) {}

  // Offsets count from the start of the resource tree. The level limit stops a directory that
  // points back to itself; visited_ counts a shared subdirectory again at each visit, which bounds
  // the total work.
  bool DirectoryIsSound(uint32_t offset, uint32_t level, uint32_t type) {
    if (level >= RESOURCE_LEVELS || !tree_.Has(offset, 16)) return false;
    size_t entries = size_t(tree_.U16(offset + 12)) + tree_.U16(offset + 14);
    if (!tree_.Has(offset + 16, 8 * entries)) return false;
    for (size_t i = 0; i < entries; ++i) {
      if (++visited_ > RESOURCE_ENTRY_LIMIT) return false;
      size_t entry = offset + 16 + 8 * i;
      uint32_t name = tree_.U32(entry), target = tree_.U32(entry + 4);
      if ((name & 0x80000000u) && !NameIsSound(name & 0x7FFFFFFFu)) return false;
      // The id at the top level sets the type and lower levels inherit it; a named type becomes 0,
      // so its data is located but its content is not examined.
      uint32_t entryType = level == 0 ? ((name & 0x80000000u) ? 0 : name) : type;
      bool sound = (target & 0x80000000u)
                       ? DirectoryIsSound(target & 0x7FFFFFFFu, level + 1, entryType)
                       : DataIsSound(target, entryType);
      if (!sound) return false;
    }
    return true;
  }

 private:
  bool NameIsSound(uint32_t offset) const {
    return tree_.Has(offset, 2) && tree_.Has(offset + 2, 2 * size_t(tree_.U16(offset)));
  }

  bool DataIsSound(uint32_t offset, uint32_t type) const {
    if (!tree_.Has(offset, 16)) return false;
    Bytes data(nullptr, 0);
    // Unlike the offsets in the tree, the data's address is relative to the image, so it goes
    // through Locate.
    if (!image_.Locate(tree_.U32(offset), tree_.U32(offset + 4), &data)) return false;
    if (type == RESOURCE_TYPE_STRING) return StringBlockIsSound(data);
    if (type == RESOURCE_TYPE_MENU) return MenuIsSound(data);
    return true;
  }

  const ImageFile &image_;
  Bytes tree_;
  size_t visited_ = 0;
};

}  // namespace

bool ResourceLibraryIsSound(const uint8_t *file, size_t size) {
  ImageFile image(Bytes(file, size));
  if (!image.ReadHeaders()) return false;
  if (image.ResourceSize() == 0) return true;  // nothing will be read from it
  Bytes tree(nullptr, 0);
  if (!image.Locate(image.ResourceAddress(), image.ResourceSize(), &tree)) return false;
  return ResourceTree(image, tree).DirectoryIsSound(0, 0, 0);
}
