// The eighth root of a histogram count, as the equalisation weighs its counters.
#pragma once

#include <cstdint>

namespace zq {

// count^(1/8) correctly rounded to the nearest double: the same bits in every build, on every
// thread and CPU. Library pow functions differ from it in the last place for some counts,
// and an x87 one also with the precision control of the thread that calls it.
double EighthRoot(uint32_t count);

}  // namespace zq
