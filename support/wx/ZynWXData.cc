/*
 * Connects data nodes to the tree: WrapDataNode() puts a data node into a DataTreeNode, whose
 * getTreeChildren() wraps one level of children per call, and DataNodeOf() gets the data node back
 * through a dynamic cast.
 */
#include "support/wx/ZynWXData.h"

#include <stdexcept>

namespace zyn::ZynWX {

DataTreeNode::DataTreeNode(zyn::NodePtr data) : data_(std::move(data)) {
  if (!data_) throw std::invalid_argument("DataTreeNode needs a node");
}

std::vector<std::shared_ptr<TreeNode>> DataTreeNode::getTreeChildren() {
  std::vector<std::shared_ptr<TreeNode>> out;
  // Null children are dropped here because the wrapper's constructor throws on null.
  for (auto& child : data_->getTreeChildren())
    if (child) out.push_back(std::make_shared<DataTreeNode>(child));
  return out;
}

NodePtr WrapDataNode(zyn::NodePtr data) {
  if (!data) return nullptr;
  return std::make_shared<DataTreeNode>(std::move(data));
}

zyn::NodePtr DataNodeOf(const NodePtr& node) {
  auto* shown = dynamic_cast<DataTreeNode*>(node.get());
  return shown ? shown->data() : nullptr;
}

}  // namespace zyn::ZynWX
