/*
 * Keeps a small per-thread stock of map nodes: recycleNodes strips finished maps into it and
 * insertNamed draws from it, so both must run on the same thread for nodes to come round again.
 */
#include "platform/ml/runtime/NamedTensors.hpp"

#include <vector>

namespace sonvale::platform::ml {

namespace {

constexpr std::size_t kSpareNodes = 16;

std::vector<NamedTensors::node_type> &spareNodes() {
    thread_local std::vector<NamedTensors::node_type> nodes = [] {
        std::vector<NamedTensors::node_type> reserved;
        reserved.reserve(kSpareNodes);
        return reserved;
    }();
    return nodes;
}

} // namespace

void insertNamed(NamedTensors &tensors, const std::string &name, Tensor tensor) {
    auto &spare = spareNodes();
    if (spare.empty()) {
        tensors[name] = std::move(tensor);
        return;
    }
    auto node = std::move(spare.back());
    spare.pop_back();
    node.key() = name;
    node.mapped() = std::move(tensor);
    auto inserted = tensors.insert(std::move(node));
    // The name was already there: its tensor is replaced, and the unused node goes back without
    // holding a tensor.
    if (!inserted.inserted) {
        inserted.position->second = std::move(inserted.node.mapped());
        inserted.node.mapped() = Tensor();
        spare.push_back(std::move(inserted.node));
    }
}

void recycleNodes(NamedTensors &tensors) {
    auto &spare = spareNodes();
    // Nodes past kSpareNodes are freed by the clear below.
    while (!tensors.empty() && spare.size() < kSpareNodes) {
        auto node = tensors.extract(tensors.begin());
        node.mapped() = Tensor();
        spare.push_back(std::move(node));
    }
    tensors.clear();
}

} // namespace sonvale::platform::ml
