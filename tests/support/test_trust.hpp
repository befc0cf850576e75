// The peers' per-run test CA (PEERS_CA_FILE) as extra trust anchors, for test programs and test
// tools to hand to what they start; the program itself passes none. Without PEERS_CA_FILE (or
// when it cannot be read) nothing is added.
#pragma once

#include "pelinar/core/trust_anchors.hpp"

namespace pelinar::test {

// The CA beside the anchors of both TLS stacks.
core::ExtraTrustAnchors peers_trust_anchors();

// The CA for the system's TLS only: the peers then look like a server with a private root that
// the system trusts and the own stack's built-in store lacks.
core::ExtraTrustAnchors peers_ca_for_system_tls_only();

}  // namespace pelinar::test
