// Random identifiers: UUID version 4 from the operating system's random source.
#pragma once

#include <string>

#include "pelinar/core/error.hpp"

namespace pelinar::core {

// 16 random bytes with the version (4) and RFC 4122 variant bits set, as 36 lower-case
// characters in the 8-4-4-4-12 grouping. Fails only when the random source gives nothing.
Result<std::string> uuid_v4();

}  // namespace pelinar::core
