/*
 * Zeroes memory through explicit_bzero, which the compiler may not optimise away.
 */
#include "pelinar/core/secret_text.hpp"

#include <string.h>

namespace pelinar::core {

void wipe_bytes(void* data, std::size_t size) {
  if (data && size) explicit_bzero(data, size);
}

}  // namespace pelinar::core
