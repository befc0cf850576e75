// Where a Google access token may be sent: only to Google's own mail host for the protocol, over a
// checked TLS connection. A caller may name further hosts in the open (the options of a session
// or a send); the program never does, test programs name their local stand-ins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelinar::core {

// Whether `host` is `google_host` or one of `also_allowed` (ASCII letter case and one final dot
// do not count).
bool google_token_host_allowed(std::string_view host, std::string_view google_host,
                               const std::vector<std::string>& also_allowed);

}  // namespace pelinar::core
