// Builds a network layer by layer in execution order: every layer gets the
// next id, its input ports are wired to earlier outputs (one edge each), and
// constants go through the constant pool so equal bytes share one range.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "irxml/constant_pool.h"
#include "irxml/ir_network.h"

namespace yat::irxml {

// An output port of a layer already added.
struct TensorRef {
  std::int64_t layer = 0;
  std::uint32_t port = 0;
  std::string precision;
  std::vector<std::int64_t> dims;
};

struct NewOutput {
  std::string precision;
  std::vector<std::int64_t> dims;
  std::string names;
};

class GraphBuilder {
 public:
  explicit GraphBuilder(ConstantPool::Holding holding = ConstantPool::Holding::Copies) : pool_(holding) {}

  // Adds a layer; input ports are numbered from 0, output ports after them.
  std::int64_t add(std::string name, std::string type, std::string version, std::vector<Attribute> data,
                   std::vector<RtAttribute> rtInfo, const std::vector<TensorRef>& inputs,
                   std::vector<NewOutput> outputs);
  TensorRef output(std::int64_t layer, std::size_t index = 0) const;

  // A "Const" layer whose bytes are placed in the pool.
  TensorRef constant(std::string name, ElementType type, std::vector<std::int64_t> dims,
                     std::span<const std::uint8_t> bytes, std::vector<RtAttribute> rtInfo, std::string names);
  // A 16-bit constant (`halfBytes`, little-endian) named "<name>_compressed"
  // and the "Convert" named `name` that widens it to 32 bits; returns the
  // "Convert"'s output.
  TensorRef compressedConstant(const std::string& name, std::vector<std::int64_t> dims,
                               std::span<const std::uint8_t> halfBytes, std::string names);

  // The finished network (edges grouped by ascending source layer) and blob.
  Network takeNetwork();
  const ConstantPool& pool() const { return pool_; }
  std::vector<std::uint8_t> takeBlob() { return pool_.blob(); }

  Network& network() { return network_; }

 private:
  Network network_;
  ConstantPool pool_;
};

}  // namespace yat::irxml
