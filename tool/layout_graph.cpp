#include "layout_graph.h"

#include <algorithm>
#include <deque>
#include <queue>
#include <tuple>

#include "keyed_hash.h"
#include "sfnt.h"

namespace quorvane {

uint32_t Graph::add(const uint8_t* bytes, size_t size, const Link* first, size_t count,
                    bool hoisted) {
  Object object;
  object.at = static_cast<uint32_t>(data.size());
  object.size = static_cast<uint32_t>(size);
  object.first_link = static_cast<uint32_t>(links.size());
  object.link_count = static_cast<uint32_t>(count);
  object.hoisted = hoisted;
  data.insert(data.end(), bytes, bytes + size);
  links.insert(links.end(), first, first + count);
  objects.push_back(object);
  return static_cast<uint32_t>(objects.size() - 1);
}

BuilderPool::Scratch BuilderPool::take() {
  if (free_.empty()) return Scratch{};
  Scratch scratch = std::move(free_.back());
  free_.pop_back();
  return scratch;
}

void BuilderPool::give(Scratch scratch) {
  scratch.bytes.clear();
  scratch.links.clear();
  free_.push_back(std::move(scratch));
}

ObjectBuilder::ObjectBuilder(BuilderPool* pool) : pool_(pool) {
  if (pool_) scratch_ = pool_->take();
}

ObjectBuilder::~ObjectBuilder() {
  if (pool_) pool_->give(std::move(scratch_));
}

void ObjectBuilder::u16(uint32_t value) {
  append_be16(scratch_.bytes, static_cast<uint16_t>(value));
}

void ObjectBuilder::u32(uint32_t value) {
  u16(value >> 16);
  u16(value & 0xFFFF);
}

void ObjectBuilder::raw(const uint8_t* data, size_t length) {
  scratch_.bytes.insert(scratch_.bytes.end(), data, data + length);
}

void ObjectBuilder::patch16(size_t at, uint16_t value) {
  store_be16(scratch_.bytes.data() + at, value);
}

void ObjectBuilder::offset16(uint32_t to) {
  if (to != kNoObject) {
    scratch_.links.push_back(Link{static_cast<uint32_t>(scratch_.bytes.size()), to, 2});
  }
  u16(0);
}

void ObjectBuilder::offset32(uint32_t to) {
  if (to != kNoObject) {
    scratch_.links.push_back(Link{static_cast<uint32_t>(scratch_.bytes.size()), to, 4});
  }
  u32(0);
}

uint32_t ObjectBuilder::add_to(Graph& graph, bool hoisted) {
  const uint32_t id = graph.add(scratch_.bytes.data(), scratch_.bytes.size(), scratch_.links.data(),
                                scratch_.links.size(), hoisted);
  scratch_.bytes.clear();
  scratch_.links.clear();
  return id;
}

namespace {

constexpr uint64_t kUnplaced = UINT64_MAX;

// Where each object goes, and what the layout found on the way.
struct Placement {
  std::vector<uint32_t> order;    // parents before children
  std::vector<uint64_t> at;       // by object: its position, or kUnplaced
  std::vector<uint32_t> parents;  // by object: links that name it
  uint64_t size = 0;
};

// The objects reachable from the root, each with the links that name it
// (`parents`) and those of them that are 16-bit (`near`).
void count_parents(const Graph& graph, std::vector<uint32_t>& parents,
                   std::vector<uint32_t>& near) {
  const size_t count = graph.objects.size();
  parents.assign(count, 0);
  near.assign(count, 0);
  std::vector<char> reached(count, 0);
  std::vector<uint32_t> stack = {graph.root};
  reached[graph.root] = 1;
  while (!stack.empty()) {
    const uint32_t v = stack.back();
    stack.pop_back();
    const Link* links = graph.links_of(v);
    for (uint32_t l = 0; l < graph.objects[v].link_count; ++l) {
      const Link& link = links[l];
      ++parents[link.to];
      if (link.width == 2) ++near[link.to];
      if (!reached[link.to]) {
        reached[link.to] = 1;
        stack.push_back(link.to);
      }
    }
  }
}

// How much each object weighs with what hangs from it by 16-bit offsets,
// a shared object's weight divided among its parents: siblings are placed
// lightest first, so that the heavy ones, last, leave the others near.
std::vector<uint64_t> weights(const Graph& graph, const std::vector<uint32_t>& parents,
                              const std::vector<uint32_t>& near) {
  // A topological order first (Kahn's), then the weights from the leaves.
  std::vector<uint32_t> remaining = parents, order = {graph.root};
  for (size_t i = 0; i < order.size(); ++i) {
    const Link* links = graph.links_of(order[i]);
    for (uint32_t l = 0; l < graph.objects[order[i]].link_count; ++l) {
      if (--remaining[links[l].to] == 0) order.push_back(links[l].to);
    }
  }
  std::vector<uint64_t> weight(graph.objects.size(), 0);
  for (size_t i = order.size(); i-- > 0;) {
    const Object& object = graph.objects[order[i]];
    uint64_t total = object.size;
    const Link* links = graph.links_of(order[i]);
    for (uint32_t l = 0; l < object.link_count; ++l) {
      if (links[l].width == 2) total += weight[links[l].to] / near[links[l].to];
    }
    weight[order[i]] = std::min<uint64_t>(total, uint64_t{1} << 40);
  }
  return weight;
}

// Orders the objects: each after every object that names it (offsets
// count forward), depth first so that a subtable's children follow it,
// hoisted objects as soon as they may be, the subtables under hoisted
// objects one after the other, lightest first, and objects named by 32-bit
// offsets alone last.
Placement place(const Graph& graph) {
  Placement placement;
  std::vector<uint32_t> near;
  count_parents(graph, placement.parents, near);
  const std::vector<uint64_t> weight = weights(graph, placement.parents, near);
  std::vector<uint32_t> remaining = placement.parents;
  placement.at.assign(graph.objects.size(), kUnplaced);

  std::deque<uint32_t> hoisted, deferred;
  std::vector<uint32_t> stack = {graph.root};
  using Pending = std::tuple<uint64_t, uint64_t, uint32_t>;  // weight, arrival, object
  std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> pending;
  uint64_t arrival = 0;
  std::vector<std::pair<uint64_t, uint32_t>> ready;
  while (!hoisted.empty() || !stack.empty() || !pending.empty() || !deferred.empty()) {
    uint32_t v = 0;
    if (!hoisted.empty()) {
      v = hoisted.front();
      hoisted.pop_front();
    } else if (!stack.empty()) {
      v = stack.back();
      stack.pop_back();
    } else if (!pending.empty()) {
      v = std::get<2>(pending.top());
      pending.pop();
    } else {
      v = deferred.front();
      deferred.pop_front();
    }
    const Object& object = graph.objects[v];
    placement.at[v] = placement.size;
    placement.size += object.size;
    placement.order.push_back(v);
    ready.clear();
    const Link* links = graph.links_of(v);
    for (uint32_t l = 0; l < object.link_count; ++l) {
      if (--remaining[links[l].to] == 0) ready.emplace_back(weight[links[l].to], links[l].to);
    }
    if (ready.size() <= 16) {
      // Few children, most often: an insertion sort, which keeps ties in
      // order and needs no buffer.
      for (size_t i = 1; i < ready.size(); ++i) {
        for (size_t k = i; k > 0 && ready[k].first < ready[k - 1].first; --k) {
          std::swap(ready[k], ready[k - 1]);
        }
      }
    } else {
      std::stable_sort(ready.begin(), ready.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    const size_t first_child = stack.size();
    for (const auto& [child_weight, child] : ready) {
      if (graph.objects[child].hoisted) {
        hoisted.push_back(child);
      } else if (near[child] == 0) {
        deferred.push_back(child);
      } else if (object.hoisted) {
        pending.emplace(child_weight, arrival++, child);
      } else {
        stack.push_back(child);
      }
    }
    // The lightest child on top of the stack, placed first.
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first_child), stack.end());
  }
  return placement;
}

std::vector<Overflow> overflows(const Graph& graph, const Placement& placement) {
  std::vector<Overflow> found;
  for (const uint32_t v : placement.order) {
    const Link* links = graph.links_of(v);
    for (uint32_t l = 0; l < graph.objects[v].link_count; ++l) {
      const uint64_t distance = placement.at[links[l].to] - placement.at[v];
      if (distance > (links[l].width == 2 ? 0xFFFFu : 0xFFFFFFFFu)) found.push_back({v, l});
    }
  }
  return found;
}

Bytes write(const Graph& graph, const Placement& placement) {
  Bytes out(placement.size);
  for (const uint32_t v : placement.order) {
    const Object& object = graph.objects[v];
    uint8_t* at = out.data() + placement.at[v];
    std::copy_n(graph.bytes_of(v), object.size, at);
    const Link* links = graph.links_of(v);
    for (uint32_t l = 0; l < object.link_count; ++l) {
      const Link& link = links[l];
      const uint64_t distance = placement.at[link.to] - placement.at[v];
      if (link.width == 2) {
        store_be16(at + link.at, static_cast<uint16_t>(distance));
      } else {
        store_be32(at + link.at, static_cast<uint32_t>(distance));
      }
    }
  }
  return out;
}

// Gives each overflowing link whose object others name too a copy of its
// own, which the next layout places after that parent alone.
bool copy_shared(Graph& graph, const std::vector<Overflow>& found, std::vector<uint32_t>& parents,
                 uint64_t room) {
  bool changed = false;
  for (const Overflow& overflow : found) {
    const uint32_t shared = graph.links_of(overflow.parent)[overflow.link].to;
    if (parents[shared] < 2) continue;
    const Object object = graph.objects[shared];
    if (graph.bytes() + object.size > room) return false;
    // Copied out first: the arenas may move as they grow.
    const Bytes bytes(graph.bytes_of(shared), graph.bytes_of(shared) + object.size);
    const std::vector<Link> links(graph.links_of(shared),
                                  graph.links_of(shared) + object.link_count);
    const uint32_t copy =
        graph.add(bytes.data(), bytes.size(), links.data(), links.size(), object.hoisted);
    parents.push_back(1);
    --parents[shared];
    graph.links_of(overflow.parent)[overflow.link].to = copy;
    changed = true;
  }
  return changed;
}

}  // namespace

bool pack_graph(Graph& graph, const Remedy& remedy, uint64_t room, Bytes& out) {
  // Each round either fits, or copies objects or changes the table's
  // shape; rounds past these find nothing in sound tables.
  constexpr int kRounds = 48;
  for (int round = 0; round < kRounds; ++round) {
    Placement placement = place(graph);
    if (placement.size > 0xFFFFFFFFu) return false;
    const std::vector<Overflow> found = overflows(graph, placement);
    if (found.empty()) {
      out = write(graph, placement);
      return true;
    }
    if (remedy && remedy(graph, found)) {
      if (graph.bytes() > room) return false;
      continue;
    }
    if (!copy_shared(graph, found, placement.parents, room)) return false;
  }
  return false;
}

uint64_t graph_fingerprint(const Graph& graph) {
  const Placement placement = place(graph);
  std::vector<uint64_t> hash(graph.objects.size(), 0);
  Bytes buffer;
  for (size_t i = placement.order.size(); i-- > 0;) {
    const Object& object = graph.objects[placement.order[i]];
    buffer.assign(graph.bytes_of(placement.order[i]),
                  graph.bytes_of(placement.order[i]) + object.size);
    const Link* links = graph.links_of(placement.order[i]);
    for (uint32_t l = 0; l < object.link_count; ++l) {
      const Link& link = links[l];
      std::fill_n(buffer.begin() + link.at, link.width, 0);
      const uint64_t child = hash[link.to];
      const uint8_t* p = reinterpret_cast<const uint8_t*>(&child);
      const uint8_t* where = reinterpret_cast<const uint8_t*>(&link.at);
      buffer.push_back(link.width);
      buffer.insert(buffer.end(), where, where + sizeof link.at);
      buffer.insert(buffer.end(), p, p + sizeof child);
    }
    hash[placement.order[i]] = keyed_hash(buffer.data(), buffer.size());
  }
  return hash[graph.root];
}

}  // namespace quorvane
