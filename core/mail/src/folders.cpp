// Folder roles and order: the pure rules of the folder list.
#include <algorithm>
#include <array>
#include <utility>

#include "pelinar/core/folders.hpp"
#include "pelinar/core/text.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

json::Ordered folder_to_json(const Folder& f) {
  json::Ordered o = json::Ordered::object();
  o["name"] = f.name;
  o["display"] = f.display;
  o["delimiter"] = f.delimiter;
  o["role"] = f.role;
  o["unread"] = f.unread;
  o["total"] = f.total;
  return o;
}

json::Ordered folders_to_json(std::span<const Folder> folders) {
  json::Ordered list = json::Ordered::array();
  for (const auto& f : folders) list.push_back(folder_to_json(f));
  return list;
}

// A lower rank sorts nearer the top. Trash and junk share rank 5, so the callers decide between
// them: folder_order and sort_folders by name, sort_folders_by_role by the order the folders came
// in. A role not named here ranks 6, after the rest.
int folder_role_rank(std::string_view role) {
  if (role == kRoleInbox) return 0;
  if (role == kRoleDrafts) return 1;
  if (role == kRoleSent) return 2;
  if (role == kRoleArchive) return 3;
  if (role == kRoleSnoozed) return 4;
  if (role == kRoleTrash || role == kRoleJunk) return 5;
  return 6;
}

// Gives the same order as the comparison inside sort_folders, for callers that compare two folders
// directly. The rule is written twice, so a change here has to be made there too.
bool folder_order(const Folder& a, const Folder& b) {
  int ra = folder_role_rank(a.role), rb = folder_role_rank(b.role);
  if (ra != rb) return ra < rb;
  // std::string compares through char_traits<char>, i.e. as unsigned bytes.
  return unicode::to_lower(a.name) < unicode::to_lower(b.name);
}

// Sorts small (lower-case name, index) keys and then moves the folders into place. Folders of
// equal rank whose names differ just in case keep their incoming order, because the sort is
// stable.
void sort_folders(std::vector<Folder>& folders) {
  // Lower-case every name once, not once per comparison.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) keys.emplace_back(unicode::to_lower(folders[i].name), i);
  // The comparison reads roles from `folders` through the index, so the folders must stay where
  // they are until the sort is done.
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& x, const auto& y) {
    int rx = folder_role_rank(folders[x.second].role), ry = folder_role_rank(folders[y.second].role);
    if (rx != ry) return rx < ry;
    return x.first < y.first;
  });
  std::vector<Folder> sorted;
  sorted.reserve(folders.size());
  // An index occurs once in the keys, so no folder is moved from twice.
  for (auto& k : keys) sorted.push_back(std::move(folders[k.second]));
  folders = std::move(sorted);
}

// Leaves names out of the comparison: folders of equal rank stay in the order they arrived in,
// which the stable sort guarantees.
void sort_folders_by_role(std::vector<Folder>& folders) {
  std::stable_sort(folders.begin(), folders.end(),
                   [](const Folder& a, const Folder& b) { return folder_role_rank(a.role) < folder_role_rank(b.role); });
}

namespace {

// substr cuts the length to what is there, so a text shorter than the prefix compares unequal
// instead of reading past the end.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The 22 Slovak letters (lower case) and their base letters.
constexpr std::array<std::pair<std::string_view, char>, 22> kSlovakFold = {{
    {"á", 'a'}, {"ä", 'a'}, {"é", 'e'}, {"ě", 'e'}, {"í", 'i'}, {"ó", 'o'}, {"ô", 'o'}, {"ö", 'o'},
    {"ú", 'u'}, {"ü", 'u'}, {"ů", 'u'}, {"ý", 'y'}, {"č", 'c'}, {"ď", 'd'}, {"ĺ", 'l'}, {"ľ", 'l'},
    {"ň", 'n'}, {"ŕ", 'r'}, {"ř", 'r'}, {"š", 's'}, {"ť", 't'}, {"ž", 'z'},
}};

// Expects lower-case input, since the table holds lower-case letters: "odoslaná" becomes
// "odoslana". Characters outside the table are kept as they are.
std::string fold_slovak(std::string_view lower) {
  std::string out;
  out.reserve(lower.size());
  std::size_t i = 0;
  while (i < lower.size()) {
    bool folded = false;
    // ASCII bytes skip the table, whose letters all start with a byte of 0x80 or more.
    if (static_cast<unsigned char>(lower[i]) >= 0x80) {
      for (const auto& [letter, base] : kSlovakFold) {
        if (lower.substr(i, letter.size()) == letter) {
          out += base;
          i += letter.size();
          folded = true;
          break;
        }
      }
    }
    // An unknown multi-byte character is copied over several rounds. Its continuation bytes cannot
    // match a table letter, because those begin with a lead byte.
    if (!folded) out += lower[i++];
  }
  return out;
}

}  // namespace

// The name INBOX wins over any attribute. After that the first recognised attribute in the
// server's order decides, not the order of the word table. An empty result means the server gave
// no known role.
std::string role_from_server(std::string_view name, std::span<const std::string> attributes) {
  if (text::ascii_iequals(name, "INBOX")) return std::string(kRoleInbox);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kWords = {{
      {"all", kRoleAll}, {"sent", kRoleSent}, {"junk", kRoleJunk},
      {"trash", kRoleTrash}, {"drafts", kRoleDrafts}, {"archive", kRoleArchive},
  }};
  for (const auto& attribute : attributes) {
    std::string_view a = attribute;
    while (!a.empty() && a.front() == '\\') a.remove_prefix(1);
    for (const auto& [word, role] : kWords)
      if (text::ascii_iequals(a, word)) return std::string(role);
  }
  return {};
}

// Guesses a role from the last part of the path, without case or diacritics. "INBOX.Odoslaná"
// folds to "inbox.odoslana", the segment is "odoslana", and the prefix "odoslan" gives the sent
// role.
std::string role_from_name(std::string_view display) {
  std::string folded = fold_slovak(unicode::to_lower(display));
  std::string_view segment = folded;
  // Either separator counts, whichever comes last. A name ending in one leaves an empty segment,
  // which matches no word.
  if (auto cut = segment.find_last_of("/."); cut != std::string_view::npos) segment.remove_prefix(cut + 1);
  auto begins = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return starts_with(segment, w); });
  };
  if (begins({"sent", "odoslan"})) return std::string(kRoleSent);
  if (begins({"draft", "koncept"})) return std::string(kRoleDrafts);
  // "kos" has to be the whole segment; as a prefix it would also catch longer words such as
  // "kostol".
  if (begins({"trash", "deleted", "odstran", "bin"}) || segment == "kos") return std::string(kRoleTrash);
  if (begins({"junk", "spam", "nevyziad"})) return std::string(kRoleJunk);
  if (begins({"archiv"})) return std::string(kRoleArchive);
  if (begins({"odlozen", "snooze"})) return std::string(kRoleSnoozed);
  return {};
}

// Fills in roles the server left open and keeps those already set. A role some folder already
// holds is not given to another; otherwise the first folder in list order whose name suggests it
// gets it, so the order of the list matters.
void assign_roles_from_names(std::vector<Folder>& folders) {
  static constexpr std::array<std::string_view, 6> kOrder = {kRoleDrafts, kRoleSent, kRoleArchive,
                                                             kRoleJunk,   kRoleTrash, kRoleSnoozed};
  std::vector<std::string> suggested;
  suggested.reserve(folders.size());
  for (const auto& f : folders) suggested.push_back(f.role.empty() ? role_from_name(f.display) : std::string());
  for (std::string_view role : kOrder) {
    if (std::any_of(folders.begin(), folders.end(), [&](const Folder& f) { return f.role == role; })) continue;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      if (folders[i].role.empty() && suggested[i] == role) {
        folders[i].role = std::string(role);
        break;
      }
    }
  }
}

// Follows the account's layout: with INBOX, INBOX.Drafts and INBOX.Trash the result is
// "INBOX.Sent", but one more folder "Work" beside them makes it "Sent". A list that is empty or
// holds just INBOX also gives "Sent".
std::string sent_folder_to_create(std::span<const Folder> sorted) {
  const Folder* first = nullptr;
  bool all_under_inbox = true;
  for (const auto& f : sorted) {
    if (text::ascii_iequals(f.name, "INBOX")) continue;
    if (!first) first = &f;
    std::string upper = f.name;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!starts_with(upper, "INBOX" + f.delimiter)) all_under_inbox = false;
  }
  if (first && all_under_inbox) return "INBOX" + first->delimiter + "Sent";
  return "Sent";
}

}  // namespace pelinar::core
