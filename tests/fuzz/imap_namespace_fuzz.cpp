// libFuzzer target: NAMESPACE answers and names put inside the personal namespace.
// Properties: reading any bytes ends (no read past the answer, a literal's announced size
// included); a namespace read from an answer is made of bytes of that answer; a name put inside
// a namespace begins with its prefix and ends with the name, and putting it inside again changes
// nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pelinar/imap/namespace.hpp"

using namespace pelinar::imap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto ns = parse_personal_namespace(in);
  if (ns && (ns->prefix.size() > size || ns->delimiter.size() > size)) std::abort();

  // The first bytes as the namespace, the rest as a name.
  PersonalNamespace made;
  std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
  std::string_view head = in.substr(0, split), name = in.substr(split);
  made.prefix = std::string(head.substr(0, head.size() / 2));
  made.delimiter = std::string(head.substr(head.size() / 2, head.size() > 1 ? 1 : 0));
  std::string inside = name_in_namespace(made, name);
  if (!std::string_view(inside).starts_with(made.prefix) || !std::string_view(inside).ends_with(name)) std::abort();
  if (name_in_namespace(made, inside) != inside) std::abort();
  return 0;
}
