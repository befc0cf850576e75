// Which server addresses may carry a credential: the addresses of the companion server and the
// profile-sync server are read with libcurl's URL parser; https is required, except plain http to
// this machine itself (host exactly localhost, 127.0.0.1 or ::1, no user information).
#pragma once

#include <string_view>

namespace pelinar::core {

bool secure_server_address(std::string_view url);

}  // namespace pelinar::core
