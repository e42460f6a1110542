// The data-browser nodes in the tree manager: each node is shown through a thin wrapper
// that asks the data node and wraps its children when the manager fills an item.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/data/ZynData.h"
#include "support/wx/ZynWX.h"

namespace zyn::ZynWX {

class DataTreeNode : public TreeNode {
 public:
  explicit DataTreeNode(zyn::NodePtr data);
  std::string getTreeLabel() const override { return data_->getTreeLabel(); }
  bool hasTreeChildren() const override { return data_->hasTreeChildren(); }
  // Each call wraps the data node's children anew; the manager asks once per item.
  std::vector<std::shared_ptr<TreeNode>> getTreeChildren() override;
  std::string getTreeIcon() const override { return data_->getTreeIcon(); }
  const zyn::NodePtr& data() const { return data_; }

 private:
  zyn::NodePtr data_;  // never null
};

// Null stays null.
NodePtr WrapDataNode(zyn::NodePtr data);
// The data node shown by a tree node, or null for nodes of other kinds.
zyn::NodePtr DataNodeOf(const NodePtr& node);

}  // namespace zyn::ZynWX
