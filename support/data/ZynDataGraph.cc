// Operation-flow graphs: queries, flows, the matrix layout and its text rendering.
#include <algorithm>
#include <set>
#include <functional>
#include <tuple>

#include "support/core/Logger.h"
#include "support/data/ZynData.h"

namespace zyn {

void Graph::addEdge(const std::string& from, const std::string& to) {
  if (!getNode(from)) nodes_.push_back({from});
  if (!getNode(to)) nodes_.push_back({to});
  edges_.push_back({from, to});
}

const GraphNode* Graph::getNode(const std::string& name) const {
  for (const auto& n : nodes_)
    if (n.name == name) return &n;
  return nullptr;
}

std::vector<GraphNode> Graph::getStartNodes() const {
  std::vector<GraphNode> out;
  for (const auto& n : nodes_)
    if (std::none_of(edges_.begin(), edges_.end(), [&](const GraphEdge& e) { return e.to == n.name; }))
      out.push_back(n);
  return out;
}

std::vector<GraphNode> Graph::getEndNodes() const {
  std::vector<GraphNode> out;
  for (const auto& n : nodes_)
    if (std::none_of(edges_.begin(), edges_.end(), [&](const GraphEdge& e) { return e.from == n.name; }))
      out.push_back(n);
  return out;
}

std::vector<GraphNode> Graph::getNextNodes(const GraphNode& node) const {
  std::vector<GraphNode> out;
  for (const auto& e : edges_)
    if (e.from == node.name) out.push_back({e.to});
  return out;
}

std::vector<GraphNode> Graph::getPreviousNodes(const GraphNode& node) const {
  std::vector<GraphNode> out;
  for (const auto& e : edges_)
    if (e.to == node.name) out.push_back({e.from});
  return out;
}

std::vector<std::vector<GraphNode>> Graph::getFlows() const {
  std::vector<std::vector<GraphNode>> flows;
  // Flows multiply with every fork; a bound keeps hostile graphs from running without end.
  constexpr size_t kMaxFlows = 100000, kMaxFlowLength = 10000;
  // Depth first over the predecessor lists; the tail is the flow from the node to its end.
  std::function<void(const GraphNode&, std::vector<GraphNode>&)> walk = [&](const GraphNode& n,
                                                                           std::vector<GraphNode>& tail) {
    auto prev = getPreviousNodes(n);
    if (prev.empty()) {
      if (flows.size() >= kMaxFlows) throw ValueError("the graph has too many flows");
      flows.push_back(tail);
      return;
    }
    if (tail.size() >= kMaxFlowLength) throw ValueError("the graph's flows are too long");
    for (const auto& p : prev) {
      if (std::find(tail.begin(), tail.end(), p) != tail.end())
        throw CyclicGraphError("the graph has a cycle through " + p.name);
      tail.insert(tail.begin(), p);
      walk(p, tail);
      tail.erase(tail.begin());
    }
  };
  for (const auto& e : getEndNodes()) {
    std::vector<GraphNode> tail{e};
    walk(e, tail);
  }
  return flows;
}

void Graph::display() const {
  for (const auto& n : nodes_) Print(n.str());
  for (const auto& e : edges_) Print(e.str());
}

std::vector<std::string> Graph::treeView() const { return GraphMatrix(*this).treeView(); }
std::vector<std::string> Graph::getSortedNodes() const { return GraphMatrix(*this).getSortedNodes(); }

// --- layout ---

std::string MtxNode::str() const {
  return "N[" + name + " " + std::to_string(x) + " " + std::to_string(y) + "]";
}

size_t MtxNode::prevY() const {
  if (prev.empty()) return y;
  size_t m = 0;
  for (auto* p : prev) m = std::max(m, p->prevY());
  return m + 1;
}

size_t MtxNode::nextY() const {
  if (next.empty()) return y;
  size_t m = 0;
  for (auto* n : next) m = std::max(m, n->nextY());
  return m + 1;
}

GraphMatrix::GraphMatrix(const Graph& graph) {
  auto cell = [&](const std::string& name, size_t x, size_t y) {
    auto it = byName_.find(name);
    if (it != byName_.end()) return it->second;
    cells_.push_back(std::make_unique<MtxNode>(MtxNode{name, x, y, {}, {}}));
    byName_[name] = cells_.back().get();
    return cells_.back().get();
  };
  auto flows = graph.getFlows();
  for (size_t f = 0; f < flows.size(); ++f) {
    const auto& flow = flows[f];
    for (size_t i = 0; i < flow.size(); ++i) {
      MtxNode* c = cell(flow[i].name, i, f);
      if (i + 1 < flow.size()) {
        MtxNode* n = cell(flow[i + 1].name, i + 1, f);
        c->next.push_back(n);
        n->prev.push_back(c);
      }
    }
  }
}

std::vector<size_t> GraphMatrix::getRowKeys() const {
  std::set<size_t> s;
  for (const auto& c : cells_) s.insert(c->y);
  return {s.begin(), s.end()};
}

std::vector<size_t> GraphMatrix::getColumnKeys() const {
  std::set<size_t> s;
  for (const auto& c : cells_) s.insert(c->x);
  return {s.begin(), s.end()};
}

std::vector<MtxNode*> GraphMatrix::getRow(size_t row) const {
  std::vector<MtxNode*> out;
  for (const auto& c : cells_)
    if (c->y == row) out.push_back(c.get());
  std::stable_sort(out.begin(), out.end(), [](MtxNode* a, MtxNode* b) { return a->x < b->x; });
  return out;
}

std::optional<std::vector<std::vector<MtxNode*>>> GraphMatrix::getMtx() const {
  if (cells_.empty()) return std::nullopt;
  auto rows = getRowKeys(), cols = getColumnKeys();
  std::vector<std::vector<MtxNode*>> m(rows.size(), std::vector<MtxNode*>(cols.size(), nullptr));
  for (const auto& c : cells_) {
    size_t r = static_cast<size_t>(std::lower_bound(rows.begin(), rows.end(), c->y) - rows.begin());
    size_t k = static_cast<size_t>(std::lower_bound(cols.begin(), cols.end(), c->x) - cols.begin());
    m[r][k] = c.get();
  }
  return m;
}

std::vector<std::string> GraphMatrix::treeView() const {
  auto mtx = getMtx();
  if (!mtx) return {};
  const auto& m = *mtx;
  size_t ncols = m[0].size();
  std::vector<size_t> width(ncols, 0);
  for (const auto& row : m)
    for (size_t x = 0; x < ncols; ++x)
      if (row[x]) width[x] = std::max(width[x], row[x]->name.size());
  std::vector<std::string> lines;
  for (const auto& row : m) {
    std::string line;
    for (size_t x = 0; x < ncols; ++x) {
      MtxNode* c = row[x];
      if (c) {
        line += c->name;
        if (c->next.empty()) continue;
        line += std::string(width[x] - c->name.size(), '-');
      } else {
        line += std::string(width[x], ' ');
      }
      if (x + 1 == ncols) continue;
      MtxNode* n = row[x + 1];
      line += c ? "--" : "  ";
      if ((c != nullptr) != (n != nullptr)) line += '+';
      else if (c && n) line += (c->next.size() > 1 || n->prev.size() > 1) ? '+' : '-';
      else line += ' ';
      line += n ? "--" : "  ";
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> GraphMatrix::getSortedNodes() const {
  std::vector<std::string> out;
  if (auto m = getMtx())
    for (const auto& row : *m)
      for (auto* c : row)
        if (c) out.push_back(c->name);
  return out;
}

// --- graph blobs ---

namespace {
// A property row of a graph blob: the from and to columns.
class GraphEdgeRow : public TreeVal {
 public:
  GraphEdgeRow(std::string from, std::string to)
      : TreeVal(Value(to), Base::Text), from_(std::move(from)) {}
  std::string typeStr() const override { return from_; }

 private:
  std::string from_;
};
}  // namespace

Blob_Graph::Blob_Graph(TreeNode* parent, std::string key, std::string bytes)
    : BlobBase(parent, std::move(key), std::move(bytes)) {
  BlobParser p(bytes_);
  std::uint32_t n = p.unpackUInt32();
  if (n > bytes_.size()) throw BlobFormatError("graph node count past the data");
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t index = p.unpackUInt32();
    std::string name = p.unpackString();
    std::string label = p.unpackString();
    table_[index] = {name, label};
  }
  std::uint32_t m = p.unpackUInt32();
  if (m > bytes_.size()) throw BlobFormatError("graph edge count past the data");
  for (std::uint32_t i = 0; i < m; ++i) {
    std::uint32_t a = p.unpackUInt32();
    std::uint32_t b = p.unpackUInt32();
    edges_.push_back({a & 0xFFFF, b, a >> 16});
  }
  if (!p.EOF_()) throw BlobFormatError("bytes after the graph's last edge");
  std::sort(edges_.begin(), edges_.end(), [](const RawEdge& x, const RawEdge& y) {
    return std::tie(x.from, x.to, x.weight) < std::tie(y.from, y.to, y.weight);
  });
  for (const auto& e : edges_) {
    auto f = table_.find(e.from), t = table_.find(e.to);
    if (f == table_.end() || t == table_.end()) throw BlobFormatError("graph edge to a missing node");
    graph_.addEdge(f->second.first, t->second.first);
  }
}

std::vector<NodeProperty> Blob_Graph::getNodeProperties() {
  std::vector<NodeProperty> rows;
  for (const auto& e : edges_) {
    const auto& f = table_.at(e.from);
    const auto& t = table_.at(e.to);
    rows.emplace_back(std::to_string(e.from) + "-" + std::to_string(e.to) + " (" + std::to_string(e.weight) + ")",
                      std::make_shared<GraphEdgeRow>(f.first + "(" + f.second + ")", t.first + "(" + t.second + ")"));
  }
  return rows;
}

std::vector<std::string> Blob_Graph::getColumnStrings(const NodeProperty& row) {
  return {row.first, row.second->typeStr(), row.second->valStr()};
}

std::optional<std::string> Blob_Graph::getInfo() {
  std::string out;
  auto lines = graph_.treeView();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace zyn
