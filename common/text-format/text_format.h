// printf-style formatting into a string, with bounds: the result is never cut and never
// overruns. Only the caller's own literal is ever a format; outside texts are arguments.
#pragma once

#include <string>

namespace zqformat {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zqformat
