// A check of a language resource library's file before it is mapped as data. The
// platform reads resources from such a mapping without bounds checks, so a truncated or
// damaged library would fault the reading thread; only a file whose headers, sections,
// resource tree, string tables and menus all lie inside it is accepted.
#pragma once

#include <cstddef>
#include <cstdint>

bool ResourceLibraryIsSound(const uint8_t *file, size_t size);
