// Operation-flow graphs stored as blobs.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/data/ZynDataKinds.h"

namespace zyn {

// --- operation-flow graphs ---

struct GraphNode {
  std::string name;
  bool operator==(const GraphNode& o) const { return name == o.name; }
  std::string str() const { return "Node<" + name + ">"; }
};
struct GraphEdge {
  std::string from, to;
  bool operator==(const GraphEdge&) const = default;
  std::string str() const { return "Edge<" + from + "->" + to + ">"; }
};

// Bounds for graphs read from outside: the nodes of all flows together (getFlows, and a
// graph blob when read), the places of a GraphMatrix (rows times columns), the bytes of a
// treeView (its lines together). Beyond them the call fails with ValueError, the reading of
// a blob with BlobFormatError.
inline constexpr size_t kMaxFlowNodes = 100000;
inline constexpr size_t kMaxLayoutCells = 1000000;
inline constexpr size_t kMaxTreeViewBytes = 16 << 20;

class Graph {
 public:
  void addEdge(const std::string& from, const std::string& to);
  const GraphNode* getNode(const std::string& name) const;
  const std::vector<GraphNode>& getAllNodes() const { return nodes_; }
  const std::vector<GraphEdge>& edges() const { return edges_; }
  std::vector<GraphNode> getStartNodes() const;
  std::vector<GraphNode> getEndNodes() const;
  std::vector<GraphNode> getNextNodes(const GraphNode& node) const;
  std::vector<GraphNode> getPreviousNodes(const GraphNode& node) const;
  // CyclicGraphError on a cycle; ValueError beyond kMaxFlowNodes.
  std::vector<std::vector<GraphNode>> getFlows() const;
  size_t hash() const { return nodes_.size() * 16 + edges_.size(); }
  std::pair<size_t, size_t> hash2() const { return {nodes_.size(), edges_.size()}; }
  bool operator==(const Graph& o) const { return edges_ == o.edges_ && nodes_ == o.nodes_; }
  void display() const;  // node and edge texts, one notice line each
  std::vector<std::string> treeView() const;
  std::vector<std::string> getSortedNodes() const;

 private:
  std::vector<GraphNode> nodes_;
  std::vector<GraphEdge> edges_;
  std::map<std::string, size_t> index_;  // node name: its place in nodes_
};

struct MtxNode {
  std::string name;
  size_t x, y;  // column, row
  std::vector<MtxNode*> prev, next;
  std::string str() const;
  size_t prevY() const;
  size_t nextY() const;
};

class GraphMatrix {
 public:
  explicit GraphMatrix(const Graph& graph);
  GraphMatrix(const GraphMatrix&) = delete;
  GraphMatrix& operator=(const GraphMatrix&) = delete;
  std::vector<size_t> getRowKeys() const;
  std::vector<size_t> getColumnKeys() const;
  std::vector<MtxNode*> getRow(size_t row) const;  // cells of that row by column
  // Rows by rank, columns by rank; null for empty places. Absent without cells.
  std::optional<std::vector<std::vector<MtxNode*>>> getMtx() const;
  std::vector<std::string> treeView() const;
  std::vector<std::string> getSortedNodes() const;

 private:
  std::vector<std::unique_ptr<MtxNode>> cells_;
  std::map<std::string, MtxNode*> byName_;
};

class Blob_Graph : public BlobBase {
 public:
  // Parent and key may be absent (null, empty).
  Blob_Graph(TreeNode* parent, std::string key, std::string bytes);
  std::string getType() const override { return "Graph"; }
  std::string getTreeIcon() override { return "graph"; }
  std::vector<NodeProperty> getNodeProperties() override;
  std::vector<ColumnHeader> getColumnHeaders() override {
    return {{"Edge", 0.1}, {"From", 0.4}, {"To", 0.4}};
  }
  std::vector<std::string> getColumnStrings(const NodeProperty& row) override;
  std::optional<std::string> getInfo() override;
  const Graph& graph() const { return graph_; }
  bool operator==(const Blob_Graph& o) const { return graph_.treeView() == o.graph_.treeView(); }
  bool operator!=(const Blob_Graph& o) const { return !(*this == o); }

 private:
  struct RawEdge {
    std::uint32_t from, to, weight;
  };
  std::map<std::uint32_t, std::pair<std::string, std::string>> table_;  // index: name, label
  std::vector<RawEdge> edges_;
  Graph graph_;
};

}  // namespace zyn
