// Reading a command's arguments by key, with the texts the front end shows when one cannot be read:
//   "invalid args `{key}` for command `{command}`: {inner}"
// where the inner text is "command {} missing required key {}", the bytes-payload text, or the
// JSON reader's "invalid type: …, expected …" / "invalid value: …, expected …".
#pragma once

#include <expected>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "pelinar/app/call.hpp"
#include "pelinar/core/json.hpp"

namespace pelinar::app {

class Args {
  // One key per argument type of required_all.
  template <class>
  using KeyFor = std::string_view;

 public:
  Args(std::string_view command, const CallArgs& args) : command_(command), args_(args) {}

  // A required argument: missing, or arguments that are not an object, is an error.
  template <class T>
  std::expected<T, std::string> required(std::string_view key) const {
    auto v = lookup(key);
    if (!v) return std::unexpected(v.error());
    if (*v == nullptr) return std::unexpected(frame(key, fmt::format("command {} missing required key {}", command_, key)));
    return read<T>(key, **v);
  }

  // Several required arguments, one key per type, read in the order given: the first that cannot
  // be read is the error, as reading them one by one would answer.
  //   auto read = in.args.required_all<std::string, std::uint32_t>("folder", "uid");
  //   if (!read) return std::unexpected(read.error());
  //   auto& [folder, uid] = *read;
  template <class... T>
  std::expected<std::tuple<T...>, std::string> required_all(KeyFor<T>... keys) const {
    std::optional<std::string> failure;
    auto one = [&]<class U>(std::string_view key) -> std::optional<U> {
      if (failure) return std::nullopt;
      auto v = required<U>(key);
      if (!v) {
        failure = std::move(v.error());
        return std::nullopt;
      }
      return std::move(*v);
    };
    // A braced list is evaluated from left to right.
    std::tuple<std::optional<T>...> values{one.template operator()<T>(keys)...};
    if (failure) return std::unexpected(std::move(*failure));
    return std::apply([](auto&... v) { return std::tuple<T...>(std::move(*v)...); }, values);
  }

  // An optional argument: takes `fallback` when missing, null, or when the arguments are not an object.
  template <class T>
  std::expected<T, std::string> optional(std::string_view key, T fallback) const {
    auto v = lookup(key);
    if (!v) return std::unexpected(v.error());
    if (*v == nullptr || (*v)->is_null()) return fallback;
    return read<T>(key, **v);
  }

  std::string_view command() const { return command_; }

 private:

  // The value under `key`, null when absent; an error for a byte payload.
  std::expected<const core::json::Value*, std::string> lookup(std::string_view key) const {
    if (std::holds_alternative<std::vector<std::uint8_t>>(args_))
      return std::unexpected(frame(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                                    command_, key)));
    const auto& obj = std::get<core::json::Value>(args_);
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  }

  template <class T>
  std::expected<T, std::string> read(std::string_view key, const core::json::Value& v) const {
    auto r = core::json::value_as<T>(v);
    if (!r) return std::unexpected(frame(key, r.error()));
    return r;
  }

  std::string frame(std::string_view key, std::string_view inner) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, inner);
  }

  std::string_view command_;
  const CallArgs& args_;
};

}  // namespace pelinar::app
