// One action applied to many messages that may lie in several folders of several accounts: read
// or unread, flagged or not, moved to the junk, trash or archive folder or to the inbox, or
// deleted for good.
//
// The messages are grouped by account and folder (in the byte order of the pair); each group is
// one server step with all its UIDs in one set, followed at once by the matching change of the
// cache. A group that fails does not stop the others: the answer then names every group that
// failed, with its error. Deleting expunges exactly the group's UIDs (UID EXPUNGE) and is
// refused on a server without UIDPLUS, whose EXPUNGE would take other \Deleted mail along.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::core {

// One message of a selection; a message row's JSON reads as one (other keys are ignored).
struct Ref {
  std::string account_id;
  std::string folder;
  std::uint32_t uid = 0;
};

// Per account, the folder a moving action goes to, under "{account id}:Junk", ":Trash" and
// ":Archive"; a value is used as it stands, even when empty.
using BulkTargets = std::map<std::string, std::string>;

// The actions: "junk", "seen", "unseen", "flag", "unflag", "trash", "delete", "inbox", "archive".
// Answers the number of refs (duplicates and groups that needed no move included) when every group
// succeeded. Failures: "neznáma akcia" (examined once the first group's account was looked up);
// otherwise "spracované {n} z {m} správ, zlyhalo: {address} – {folder}: {error}; …".
Result<std::uint32_t> bulk(Store& store, const std::vector<Ref>& refs, std::string_view action,
                           const BulkTargets& targets, const imap::SessionOptions& options = {});

}  // namespace pelinar::core

namespace pelinar::core::json {
template <>
struct RecordTraits<Ref> {
  using T = Ref;
  static constexpr std::string_view name = "Ref";
  static constexpr std::array fields{
      field<&T::account_id>("account_id", kRequired),
      field<&T::folder>("folder", kRequired),
      field<&T::uid>("uid", kRequired),
  };
};
}  // namespace pelinar::core::json
