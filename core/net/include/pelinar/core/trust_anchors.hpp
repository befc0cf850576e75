// Certificates a caller trusts beside what each TLS stack trusts of its own: the own stack's
// built-in anchors and the system's trust store. The program adds none; a test run adds the CA
// of its local servers. Start-up hands them down with the other services, and every connection
// takes them from the options it is opened with.
#pragma once

#include <string>

namespace pelinar::core {

struct ExtraTrustAnchors {
  // PEM text, one or more certificates; empty: nothing beyond the stack's own anchors.
  std::string own_stack;     // added to the own stack's built-in anchors
  std::string system_stack;  // added to the system's trust store (the system's TLS)
};

}  // namespace pelinar::core
