#include "pelinar/imap/mailboxes.hpp"

#include <algorithm>

#include "pelinar/core/snooze.hpp"
#include "pelinar/imap/mutf7.hpp"

namespace pelinar::imap {

namespace {

bool no_select(const ListEntry& entry) {
  return std::any_of(entry.attributes.begin(), entry.attributes.end(),
                     [](const ListAttribute& a) { return a.kind == ListAttribute::Kind::NoSelect; });
}

// A listed mailbox as a folder with its role from the server's attributes; no counts.
core::Folder folder_of(const ListEntry& entry) {
  core::Folder f;
  f.name = entry.name;
  std::vector<std::string> attributes;
  for (const auto& a : entry.attributes)
    if (a.kind == ListAttribute::Kind::Custom) attributes.push_back(a.custom);
  f.role = core::role_from_server(entry.name, attributes);
  f.display = decode_mailbox_name(entry.name);
  f.delimiter = entry.delimiter.value_or("/");
  return f;
}

// Every selectable folder with its role (special-use attributes, then names), sorted; no counts.
ImapResult<std::vector<core::Folder>> folders_with_roles(Session& session) {
  auto entries = session.list(std::nullopt, "*");
  if (!entries) return std::unexpected(entries.error());
  std::vector<core::Folder> folders;
  for (const auto& entry : *entries)
    if (!no_select(entry)) folders.push_back(folder_of(entry));
  core::assign_roles_from_names(folders);
  core::sort_folders(folders);
  return folders;
}

// Makes sure the server lists `name` exactly: LIST for it, and when it is not listed, CREATE and
// SUBSCRIBE (whose failure is ignored). A refused CREATE counts when the name is listed right
// after it: another client (or another of our own operations) created it meanwhile.
core::Result<void> ensure_listed(Session& session, std::string_view name) {
  // The name is the LIST pattern, so "*" or "%" in it could match other folders: only a listed
  // name equal to it counts.
  auto listed_now = [&]() -> core::Result<bool> {
    auto listed = session.list(std::nullopt, name);
    if (!listed) return std::unexpected(imap_error_to_core(listed.error()));
    return std::any_of(listed->begin(), listed->end(), [&](const ListEntry& e) { return e.name == name; });
  };
  auto exists = listed_now();
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return {};
  if (auto r = session.create(name); !r) {
    if (r.error().kind != ImapError::Kind::No) return std::unexpected(imap_error_to_core(r.error()));
    auto there = listed_now();
    if (!there) return std::unexpected(there.error());
    if (!*there) return std::unexpected(imap_error_to_core(r.error()));
  }
  (void)session.subscribe(name);
  return {};
}

core::Result<PersonalNamespace> namespace_of(Session& session) {
  auto ns = learn_personal_namespace(session);
  if (!ns) return std::unexpected(imap_error_to_core(ns.error()));
  return std::move(*ns);
}

// The folder of `role` (found by special-use attribute, else by name), or `create_as(namespace,
// folders)` made, in one session.
template <class Name>
core::Result<std::string> ensure_role_folder(const core::Account& account, std::string_view role,
                                             const SessionOptions& options, Name create_as) {
  auto session = open_imap_session(account, options);
  if (!session) return std::unexpected(session.error());
  auto folders = folders_with_roles(*session);
  if (!folders) return std::unexpected(imap_error_to_core(folders.error()));
  std::string name;
  auto found = std::find_if(folders->begin(), folders->end(), [&](const core::Folder& f) { return f.role == role; });
  if (found != folders->end()) {
    name = found->name;
  } else {
    auto ns = namespace_of(*session);
    if (!ns) return std::unexpected(ns.error());
    name = create_as(*ns, *folders);
    if (auto r = ensure_listed(*session, name); !r) return std::unexpected(r.error());
  }
  if (auto r = session->logout(); !r) return std::unexpected(imap_error_to_core(r.error()));
  return name;
}

}  // namespace

core::Result<std::vector<core::Folder>> list_imap_folders(const core::Account& account, const SessionOptions& options) {
  auto session = open_imap_session(account, options);
  if (!session) return std::unexpected(session.error());
  auto entries = session->list(std::nullopt, "*");
  if (!entries) return std::unexpected(imap_error_to_core(entries.error()));

  std::vector<core::Folder> folders;
  for (const auto& entry : *entries) {
    if (no_select(entry)) continue;  // a pure hierarchy node
    core::Folder f = folder_of(entry);
    // A name the server cannot count (or one that may not be sent) still appears, with 0 and 0.
    if (auto counts = session->status(entry.name, "(UNSEEN MESSAGES)")) {
      f.unread = counts->unseen;
      f.total = counts->messages;
    }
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
  if (auto r = ensure_listed(*session, name); !r) return std::unexpected(r.error());
  if (auto r = session->logout(); !r) return std::unexpected(imap_error_to_core(r.error()));
  return std::string(name);
}

core::Result<std::string> create_folder_in_namespace(const core::Account& account, std::string_view name,
                                                     const SessionOptions& options) {
  auto session = open_imap_session(account, options);
  if (!session) return std::unexpected(session.error());
  auto ns = namespace_of(*session);
  if (!ns) return std::unexpected(ns.error());
  std::string full = name_in_namespace(*ns, name);
  if (auto r = ensure_listed(*session, full); !r) return std::unexpected(r.error());
  if (auto r = session->logout(); !r) return std::unexpected(imap_error_to_core(r.error()));
  return full;
}

core::Result<std::string> ensure_sent_folder(const core::Account& account, const SessionOptions& options) {
  return ensure_role_folder(account, core::kRoleSent, options,
                            [](const PersonalNamespace& ns, const std::vector<core::Folder>& folders) {
                              // Without a prefix, a server whose folders all live under INBOX still
                              // gets its Sent folder there.
                              return ns.prefix.empty() ? core::sent_folder_to_create(folders)
                                                       : name_in_namespace(ns, "Sent");
                            });
}

core::Result<std::string> ensure_junk_folder(const core::Account& account, const SessionOptions& options) {
  return ensure_role_folder(account, core::kRoleJunk, options,
                            [](const PersonalNamespace& ns, const auto&) { return name_in_namespace(ns, "Junk"); });
}

core::Result<std::string> ensure_trash_folder(const core::Account& account, const SessionOptions& options) {
  return ensure_role_folder(account, core::kRoleTrash, options,
                            [](const PersonalNamespace& ns, const auto&) { return name_in_namespace(ns, "Trash"); });
}

std::string snooze_folder_in(const PersonalNamespace& ns) { return name_in_namespace(ns, core::kSnoozeFolder); }

core::Result<std::string> ensure_snooze_folder(const core::Account& account, const SessionOptions& options) {
  return create_folder_in_namespace(account, core::kSnoozeFolder, options);
}

}  // namespace pelinar::imap
