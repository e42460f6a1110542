// Operation-flow graphs: queries, flows, the matrix layout and its text rendering.
#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <tuple>

#include "support/core/Logger.h"
#include "support/data/ZynDataGraph.h"

namespace zyn {

// A graph has no separate call for adding nodes: a name becomes a node when an edge first mentions
// it, "from" before "to". Adding A->B and then B->C gives the nodes A, B, C in that order. A
// repeated edge is stored again and later yields a flow of its own.
void Graph::addEdge(const std::string& from, const std::string& to) {
  // The size of nodes_ before the push is the new node's place, so index_ and nodes_ stay in step.
  // Nodes are not removed or reordered, which keeps the stored places valid.
  for (const std::string* name : {&from, &to})
    if (index_.emplace(*name, nodes_.size()).second) nodes_.push_back({*name});
  edges_.push_back({from, to});
}

// The pointer leads into nodes_, so a later addEdge with a new name may leave it dangling. Use it
// before the graph grows; an unknown name gives null.
const GraphNode* Graph::getNode(const std::string& name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &nodes_[it->second];
}

namespace {
// The nodes that are the given end of no edge, in node order.
std::vector<GraphNode> NodesWithout(const std::vector<GraphNode>& nodes, const std::vector<GraphEdge>& edges,
                                    std::string GraphEdge::*end) {
  // The views point into the strings of the caller's edges, which outlive this call, so no name is
  // copied for the lookup.
  std::set<std::string_view> ends;
  for (const auto& e : edges) ends.insert(e.*end);
  std::vector<GraphNode> out;
  for (const auto& n : nodes)
    if (!ends.count(n.name)) out.push_back(n);
  return out;
}
}  // namespace

// A start node is the target of no edge, and an end node is the source of none: for A->B->C these
// are A and C.
std::vector<GraphNode> Graph::getStartNodes() const { return NodesWithout(nodes_, edges_, &GraphEdge::to); }
std::vector<GraphNode> Graph::getEndNodes() const { return NodesWithout(nodes_, edges_, &GraphEdge::from); }

// The result follows edge order and holds copies, with one entry per edge, so a doubled edge gives
// its target twice. An unknown node gives an empty list.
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

namespace {
[[noreturn]] void TooManyFlowNodes() {
  throw ValueError("the graph's flows hold more than " + std::to_string(kMaxFlowNodes) + " nodes");
}
}  // namespace

// Each distinct path from a start node to an end node is one flow, grouped by end node in node
// order. The edges A->B, A->C, B->D, C->D give A B D and A C D, which count as 6 nodes towards
// kMaxFlowNodes, since shared nodes count once per flow.
std::vector<std::vector<GraphNode>> Graph::getFlows() const {
  // Predecessors by node place, in edge order (a repeated edge is a repeated predecessor).
  std::vector<std::vector<size_t>> prev(nodes_.size());
  std::vector<bool> hasNext(nodes_.size(), false);
  for (const auto& e : edges_) {
    const size_t from = index_.at(e.from);
    prev[index_.at(e.to)].push_back(from);
    hasNext[from] = true;
  }
  std::vector<std::vector<GraphNode>> flows;
  size_t total = 0;
  // Depth first over the predecessor lists on a stack of its own: path runs from the end
  // node back to the node at hand, so a flow is the path read backwards.
  struct Step {
    // next is the place in the node's predecessor list of the one to visit when the walk comes
    // back to this step.
    size_t node, next;
  };
  std::vector<Step> path;
  // Marks just the nodes of the current path, not those seen earlier. A node reached again by
  // another branch has to be walked again, because each path is a flow of its own.
  std::vector<bool> onPath(nodes_.size(), false);
  for (size_t end = 0; end < nodes_.size(); ++end) {
    if (hasNext[end]) continue;
    path.push_back({end, 0});
    onPath[end] = true;
    while (!path.empty()) {
      // This reference is invalid once path grows, so next is advanced before the push below and
      // the loop restarts right after it.
      Step& at = path.back();
      const auto& before = prev[at.node];
      // No predecessors means a start node, so the path is complete. Its size is added to the
      // total and checked before the flow is built, so an oversized result stops before its memory
      // is taken.
      if (before.empty()) {
        total += path.size();
        if (total > kMaxFlowNodes) TooManyFlowNodes();
        auto& flow = flows.emplace_back();
        flow.reserve(path.size());
        for (auto s = path.rbegin(); s != path.rend(); ++s) flow.push_back(nodes_[s->node]);
      } else if (at.next < before.size()) {
        const size_t p = before[at.next++];
        if (onPath[p]) throw CyclicGraphError("the graph has a cycle through " + nodes_[p].name);
        onPath[p] = true;
        path.push_back({p, 0});
        continue;
      }
      // Reached after a finished flow or when the predecessors are used up. Clearing the mark lets
      // a sibling branch pass through this node without being taken for a cycle.
      onPath[at.node] = false;
      path.pop_back();
    }
  }
  return flows;
}

void Graph::display() const {
  for (const auto& n : nodes_) Print(n.str());
  for (const auto& e : edges_) Print(e.str());
}

// This call and getSortedNodes each build a fresh layout from the flows, so both cost a full
// getFlows and pass on its errors.
std::vector<std::string> Graph::treeView() const { return GraphMatrix(*this).treeView(); }
std::vector<std::string> Graph::getSortedNodes() const { return GraphMatrix(*this).getSortedNodes(); }

// --- layout ---

std::string MtxNode::str() const {
  return "N[" + name + " " + std::to_string(x) + " " + std::to_string(y) + "]";
}

namespace {
// The row of the cell when it has no links, else one more than the largest value of its
// linked cells: computed on a stack of its own, each cell once, as links repeat per flow.
size_t FurthestY(const MtxNode& start, std::vector<MtxNode*> MtxNode::*links) {
  std::map<const MtxNode*, size_t> done;
  std::set<const MtxNode*> open{&start};
  std::vector<std::pair<const MtxNode*, size_t>> stack{{&start, 0}};
  while (!stack.empty()) {
    // These names refer into the top of the stack and dangle after emplace_back, hence the
    // continue that follows it.
    auto& [cell, next] = stack.back();
    const auto& linked = cell->*links;
    if (next < linked.size()) {
      const MtxNode* other = linked[next++];
      if (done.count(other)) continue;
      // A linked cell that is open but not done is still waiting on the stack below, so the links
      // lead back to it.
      if (!open.insert(other).second) throw CyclicGraphError("the layout has a cycle through " + other->name);
      stack.emplace_back(other, 0);
      continue;
    }
    size_t y = cell->y;
    if (!linked.empty()) {
      // The cell's own row no longer counts once it has links. Linked to two unlinked cells in
      // rows 0 and 2, it gets max(1, 3) = 3.
      y = 0;
      for (const MtxNode* other : linked) y = std::max(y, done.at(other) + 1);
    }
    done[cell] = y;
    open.erase(cell);
    stack.pop_back();
  }
  return done.at(&start);
}
}  // namespace

size_t MtxNode::prevY() const { return FurthestY(*this, &MtxNode::prev); }
size_t MtxNode::nextY() const { return FurthestY(*this, &MtxNode::next); }

// The flow number is the row and the position within the flow the column, and a name keeps the
// place of its first appearance. The flows A B D and A C D put A at column 0, B at 1 and D at 2 of
// row 0, and C at column 1 of row 1.
GraphMatrix::GraphMatrix(const Graph& graph) {
  auto cell = [&](const std::string& name, size_t x, size_t y) {
    auto it = byName_.find(name);
    if (it != byName_.end()) return it->second;
    // Cells are allocated one by one so that the pointers in byName_, prev and next stay valid
    // while cells_ grows.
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
        // Links are added for each flow, so a step shared by two flows appears twice, and treeView
        // then sees more than one link.
        c->next.push_back(n);
        n->prev.push_back(c);
      }
    }
  }
}

// A flow that brings no new name leaves no cell in its row, so row numbers can have gaps. The set
// gives the used ones in ascending order.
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

// The argument is a row key, that is a flow number, and not a rank in the result of getMtx.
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
  // Dividing the limit avoids an overflow in rows times columns. There is at least one cell here,
  // so cols is not empty and the divisor is not zero.
  if (rows.size() > kMaxLayoutCells / cols.size())
    throw ValueError("the graph's layout has more than " + std::to_string(kMaxLayoutCells) + " places");
  std::vector<std::vector<MtxNode*>> m(rows.size(), std::vector<MtxNode*>(cols.size(), nullptr));
  for (const auto& c : cells_) {
    // The search turns a key into its rank and finds it exactly, since the keys come from these
    // same cells: with row keys 0 and 2, row 2 becomes rank 1. No two cells share a place, so
    // nothing is overwritten.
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
  size_t total = 0;
  for (const auto& row : m) {
    std::string line;
    for (size_t x = 0; x < ncols; ++x) {
      MtxNode* c = row[x];
      if (c) {
        line += c->name;
        // A cell without successors gets no padding and no connector, so its name is the last text
        // drawn for it.
        if (c->next.empty()) continue;
        line += std::string(width[x] - c->name.size(), '-');
      } else {
        line += std::string(width[x], ' ');
      }
      if (x + 1 == ncols) continue;
      MtxNode* n = row[x + 1];
      // A connector is five characters: two for the left cell, a joint, two for the right. The
      // joint is '+' where a line branches or meets. The flows A B D and A C D give
      // "A--+--B--+--D", and below it "   +--C--+" followed by blanks.
      line += c ? "--" : "  ";
      if ((c != nullptr) != (n != nullptr)) line += '+';
      else if (c && n) line += (c->next.size() > 1 || n->prev.size() > 1) ? '+' : '-';
      else line += ' ';
      line += n ? "--" : "  ";
    }
    total += line.size();
    if (total > kMaxTreeViewBytes)
      throw ValueError("the graph's text view is longer than " + std::to_string(kMaxTreeViewBytes) + " bytes");
    lines.push_back(std::move(line));
  }
  return lines;
}

// Names come row by row and within a row by column, each once: the flows A B D and A C D give A,
// B, D, C.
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
// The nodes of all flows together, counted without building them (at most kMaxFlowNodes + 1):
// in an order where every predecessor comes first, the flows into a node are one for a start
// node, else those of its predecessors; their nodes are those of the predecessors' flows and
// one more each. A node on or after a cycle is left out (getFlows reports the cycle).
size_t FlowNodeCount(const Graph& graph) {
  const auto& nodes = graph.getAllNodes();
  std::map<std::string_view, size_t> place;
  for (size_t i = 0; i < nodes.size(); ++i) place.emplace(nodes[i].name, i);
  std::vector<std::vector<size_t>> next(nodes.size());
  std::vector<size_t> waiting(nodes.size(), 0);  // predecessors not yet counted
  for (const auto& e : graph.edges()) {
    next[place.at(e.from)].push_back(place.at(e.to));
    ++waiting[place.at(e.to)];
  }
  // The number of flows can double with every branching, so sums are cut off one above the limit.
  // That keeps them from overflowing and still shows that the limit was passed.
  const size_t cap = kMaxFlowNodes + 1;
  const auto add = [cap](size_t a, size_t b) { return std::min(cap, a + b); };
  std::vector<size_t> flows(nodes.size(), 0), flowNodes(nodes.size(), 0), ready;
  for (size_t i = 0; i < nodes.size(); ++i)
    if (waiting[i] == 0) {
      flows[i] = 1;
      ready.push_back(i);
    }
  size_t total = 0;
  while (!ready.empty()) {
    // The order of taking ready nodes does not matter, since a node becomes ready only after its
    // last predecessor was counted.
    const size_t n = ready.back();
    ready.pop_back();
    // For A->B, A->C, B->D, C->D the pairs of flows and nodes are A 1 and 1, B and C 1 and 2 each,
    // D 2 and 2+2+2 = 6, the same 6 that getFlows would build.
    flowNodes[n] = add(flowNodes[n], flows[n]);
    if (next[n].empty()) total = add(total, flowNodes[n]);
    // A repeated edge stands twice in next and was counted twice in waiting, so it doubles the
    // flows just as in getFlows.
    for (size_t m : next[n]) {
      flows[m] = add(flows[m], flows[n]);
      flowNodes[m] = add(flowNodes[m], flowNodes[n]);
      if (--waiting[m] == 0) ready.push_back(m);
    }
  }
  return total;
}

// A property row of a graph blob: the from and to columns.
class GraphEdgeRow : public TreeVal {
 public:
  GraphEdgeRow(std::string from, std::string to)
      : TreeVal(Value(to), Base::Text), from_(std::move(from)) {}
  // The type text carries the "From" column, because getColumnStrings takes its second column from
  // typeStr and its third from the value.
  std::string typeStr() const override { return from_; }

 private:
  std::string from_;
};
}  // namespace

Blob_Graph::Blob_Graph(TreeNode* parent, std::string key, std::string bytes)
    : BlobBase(parent, std::move(key), std::move(bytes)) {
  // The parser only views its data, so it reads the member and not the constructor argument, which
  // has been moved from.
  BlobParser p(bytes_);
  std::uint32_t n = p.unpackUInt32();
  // Every entry takes more than one byte, so a count above the blob's size cannot be real and is
  // refused before the loop starts.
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
    // The first word packs two numbers: 0x00030002 means source index 2 with weight 3. The target
    // index uses its whole word.
    edges_.push_back({a & 0xFFFF, b, a >> 16});
  }
  if (!p.EOF_()) throw BlobFormatError("bytes after the graph's last edge");
  // Sorting makes the order of nodes, flows and rows independent of the stored edge order.
  std::sort(edges_.begin(), edges_.end(), [](const RawEdge& x, const RawEdge& y) {
    return std::tie(x.from, x.to, x.weight) < std::tie(y.from, y.to, y.weight);
  });
  for (const auto& e : edges_) {
    auto f = table_.find(e.from), t = table_.find(e.to);
    if (f == table_.end() || t == table_.end()) throw BlobFormatError("graph edge to a missing node");
    // The graph is keyed by name, so two table entries with the same name become one node, while
    // edges_ keeps their indexes apart.
    graph_.addEdge(f->second.first, t->second.first);
  }
  if (FlowNodeCount(graph_) > kMaxFlowNodes)
    throw BlobFormatError("the graph's flows hold more than " + std::to_string(kMaxFlowNodes) + " nodes");
}

// The lookups cannot fail, as the constructor refused edges to missing nodes. An edge from 2 to 5
// with weight 3 is titled "2-5 (3)".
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

// Lines are joined without a trailing newline. A graph without edges gives an empty text, not an
// absent one.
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
