// The shape shared by the key modules: each module is one table of (name, wire text), and
// its named constants come from the same list, so the two cannot drift apart.
#pragma once

#include <cstddef>
#include <string_view>

namespace ZynIDL {

struct KeyEntry {
  std::string_view name;   // the constant's name in code
  std::string_view value;  // the text on the wire
};

}  // namespace ZynIDL

// Inside a module's namespace: one `inline constexpr std::string_view` per entry of LIST
// (an X-macro list of X(name, "value")), and `kTable`, every entry in list order.
#define ZYN_KEY_CONSTANT_(name, value) inline constexpr std::string_view name = value;
#define ZYN_KEY_ENTRY_(name, value) ::ZynIDL::KeyEntry{#name, value},
#define ZYN_KEY_MODULE(LIST) \
  LIST(ZYN_KEY_CONSTANT_)    \
  inline constexpr ::ZynIDL::KeyEntry kTable[] = {LIST(ZYN_KEY_ENTRY_)};
