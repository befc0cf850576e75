// The contacts of a CardDAV address-data text: each vCard becomes one contact with a name,
// an e-mail address, a phone, a company and a position, by the import's rules (FN over N, a
// preferred EMAIL over an earlier plain one, the last preferred TEL, ORG without its units).
// A card with neither name nor e-mail is dropped, and so is one without END:VCARD.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelinar::core {

struct VCardContact {
  std::string uid;
  std::string name;
  std::string email;
  std::string phone;
  std::string company;
  std::string position;
  bool operator==(const VCardContact&) const = default;
};

std::vector<VCardContact> read_vcard_contacts(std::string_view text);

}  // namespace pelinar::core
