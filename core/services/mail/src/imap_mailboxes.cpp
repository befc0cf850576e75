#include "pelinar/imap/mailboxes.hpp"

#include <algorithm>

#include "pelinar/imap/mutf7.hpp"

namespace pelinar::imap {

core::Result<std::vector<core::Folder>> list_imap_folders(const core::Account& account, const SessionOptions& options) {
  auto session = open_imap_session(account, options);
  if (!session) return std::unexpected(session.error());
  auto entries = session->list(std::nullopt, "*");
  if (!entries) return std::unexpected(imap_error_to_core(entries.error()));

  std::vector<core::Folder> folders;
  for (const auto& entry : *entries) {
    if (std::any_of(entry.attributes.begin(), entry.attributes.end(),
                    [](const ListAttribute& a) { return a.kind == ListAttribute::Kind::NoSelect; }))
      continue;  // a pure hierarchy node
    core::Folder f;
    f.name = entry.name;
    // A name the server cannot count (or one that may not be sent) still appears, with 0 and 0.
    if (auto counts = session->status(entry.name, "(UNSEEN MESSAGES)")) {
      f.unread = counts->unseen;
      f.total = counts->messages;
    }
    std::vector<std::string> attributes;
    for (const auto& a : entry.attributes)
      if (a.kind == ListAttribute::Kind::Custom) attributes.push_back(a.custom);
    f.role = core::role_from_server(entry.name, attributes);
    f.display = decode_mailbox_name(entry.name);
    f.delimiter = entry.delimiter.value_or("/");
    folders.push_back(std::move(f));
  }
  core::assign_roles_from_names(folders);
  if (auto r = session->logout(); !r) return std::unexpected(imap_error_to_core(r.error()));
  core::sort_folders(folders);
  return folders;
}

core::Result<std::string> create_folder(const core::Account& account, std::string_view name,
                                        const SessionOptions& options) {
  auto session = open_imap_session(account, options);
  if (!session) return std::unexpected(session.error());
  // The name is the LIST pattern, so "*" or "%" in it could match other folders: only a listed
  // name equal to it counts.
  auto listed = session->list(std::nullopt, name);
  if (!listed) return std::unexpected(imap_error_to_core(listed.error()));
  bool exists = std::any_of(listed->begin(), listed->end(), [&](const ListEntry& e) { return e.name == name; });
  if (!exists) {
    if (auto r = session->create(name); !r) return std::unexpected(imap_error_to_core(r.error()));
    (void)session->subscribe(name);
  }
  if (auto r = session->logout(); !r) return std::unexpected(imap_error_to_core(r.error()));
  return std::string(name);
}

core::Result<std::string> ensure_sent_folder(const core::Account& account, const SessionOptions& options) {
  auto folders = list_imap_folders(account, options);
  if (!folders) return std::unexpected(folders.error());
  for (const auto& f : *folders)
    if (f.role == core::kRoleSent) return f.name;
  return create_folder(account, core::sent_folder_to_create(*folders), options);
}

core::Result<std::string> ensure_junk_folder(const core::Account& account, const SessionOptions& options) {
  auto folders = list_imap_folders(account, options);
  if (!folders) return std::unexpected(folders.error());
  for (const auto& f : *folders)
    if (f.role == core::kRoleJunk) return f.name;
  return create_folder(account, "Junk", options);
}

}  // namespace pelinar::imap
