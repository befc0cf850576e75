/*
 * Decides whether a host equals the Google host or one of the additionally allowed ones, comparing
 * whole names without regard to ASCII case.
 */
#include "pelinar/core/google_token_hosts.hpp"

#include "pelinar/core/text.hpp"

namespace pelinar::core {

namespace {

bool same_host(std::string_view a, std::string_view b) {
  // Only one trailing dot is dropped: "a.b." equals "A.B", "a.b.." does not.
  if (!a.empty() && a.back() == '.') a.remove_suffix(1);
  if (!b.empty() && b.back() == '.') b.remove_suffix(1);
  return text::ascii_iequals(a, b);
}

}  // namespace

bool google_token_host_allowed(std::string_view host, std::string_view google_host,
                               const std::vector<std::string>& also_allowed) {
  if (same_host(host, google_host)) return true;
  for (const auto& other : also_allowed)
    if (!other.empty() && same_host(host, other)) return true;
  return false;
}

}  // namespace pelinar::core
