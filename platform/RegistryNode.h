// One key of a registry held in memory: its name, its sub-keys and its values, both in
// creation order and matched without regard to case. Only the registry and its tests use it.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/Registry.h"

namespace zyn::platform {

struct Registry::Node {
  using Value = std::pair<std::string, RegValue>;

  std::string name;

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Frees the keys below without recursion, however deep they go.
  ~Node();

  // Sub-keys and values in creation order. Look-ups and changes go through the functions
  // below, which keep an index by folded name, so that a key with many of them loads in
  // linear time.
  const std::list<std::unique_ptr<Node>>& children() const { return children_; }
  const std::list<Value>& values() const { return values_; }

  Node* child(std::string_view n) const;
  Node* addChild(std::string_view n);  // the name must be new
  bool removeChild(std::string_view n);  // with its whole tree; false when there is none
  const RegValue* value(std::string_view n) const;
  // Replaces a value in its place, keeping the spelling of its name, or adds it at the end.
  void setValue(std::string_view n, RegValue v);
  bool removeValue(std::string_view n);  // false when there is none

 private:
  std::list<std::unique_ptr<Node>> children_;
  std::list<Value> values_;
  std::unordered_map<std::string, std::list<std::unique_ptr<Node>>::iterator> childIndex_;
  std::unordered_map<std::string, std::list<Value>::iterator> valueIndex_;
};

}  // namespace zyn::platform
