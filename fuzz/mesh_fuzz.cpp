// MeshGenerator::GenerateBox and GenerateConoid on arbitrary creation
// records, up to four calls per input into one reused Output record. Checked
// after each call:
//  - success: the vertex layout of the flags, buffer sizes, the subsets
//    and their ranges, every index inside its subset's vertex range, every
//    vertex used, no triangle with a repeated corner, components of the
//    flags not asked for left as they were; box positions taken from the
//    bounds, the box's other floats left as the resize left them; conoid
//    normals, tangents and binormals of unit length where the record is
//    finite;
//  - failure: the documented text, and the record unchanged (but for
//    vertexSize 0 when no flag is set).
#include <quenfold/mesh_generator.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_floats.h"

namespace {

using MeshGenerator::Output;

struct Flags {
  bool positions, normals, texCoords, tangents;
};

Flags consumeFlags(FuzzedDataProvider& in) {
  const std::uint8_t f = in.ConsumeIntegral<std::uint8_t>();
  return {(f & 1) != 0, (f & 2) != 0, (f & 4) != 0, (f & 8) != 0};
}

std::uint32_t consumeSlices(FuzzedDataProvider& in) {
  // Mostly small meshes, which keep an input fast; one in 16 a value at or
  // beyond a limit: the largest mesh 16-bit indices can number, and counts
  // for which 4n + 2 and 12n - 12 would wrap in 32 bits.
  constexpr std::uint32_t kEdges[16] = {0,           1,           2,           3,
                                        4,           5,           16383,       16384,
                                        16385,       0x3FFFFFFFu, 0x40000000u, 0x40000001u,
                                        0x55555556u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  const std::uint16_t v = in.ConsumeIntegral<std::uint16_t>();
  return (v & 0xF000) == 0xF000 ? kEdges[v & 15] : v % 512;
}

bool sameOutput(const Output& a, const Output& b) {
  // Bits, not values: NaN vertices must compare equal too.
  return a.vertices.size() == b.vertices.size() &&
         (a.vertices.empty() || std::memcmp(a.vertices.data(), b.vertices.data(),
                                            a.vertices.size() * sizeof(float)) == 0) &&
         a.indices == b.indices && a.vertexSize == b.vertexSize &&
         a.positionOffset == b.positionOffset && a.normalOffset == b.normalOffset &&
         a.texCoordOffset == b.texCoordOffset && a.tangentOffset == b.tangentOffset &&
         a.binormalOffset == b.binormalOffset && a.vertexRanges == b.vertexRanges &&
         a.indexRanges == b.indexRanges && a.subsetCount == b.subsetCount;
}

// Layout and offsets after a successful call with `f`, from `before`.
void checkLayout(const Output& out, const Output& before, const Flags& f) {
  std::int32_t offset = 0;
  auto component = [&](bool requested, std::int32_t now, std::int32_t old, std::int32_t width) {
    if (requested) {
      FUZZ_CHECK(now == offset);
      offset += width;
    } else {
      FUZZ_CHECK(now == old);
    }
  };
  component(f.positions, out.positionOffset, before.positionOffset, 3);
  component(f.normals, out.normalOffset, before.normalOffset, 3);
  component(f.texCoords, out.texCoordOffset, before.texCoordOffset, 2);
  component(f.tangents, out.tangentOffset, before.tangentOffset, 3);
  component(f.tangents, out.binormalOffset, before.binormalOffset, 3);
  FUZZ_CHECK(out.vertexSize == offset);
}

// Buffer sizes, subsets and the index list of a mesh of `vertices`
// vertices.
void checkTopology(const Output& out, std::size_t vertices, std::size_t indices,
                   const std::vector<std::int32_t>& vertexRanges,
                   const std::vector<std::int32_t>& indexRanges) {
  FUZZ_CHECK(out.vertices.size() == vertices * static_cast<std::size_t>(out.vertexSize));
  FUZZ_CHECK(out.indices.size() == indices);
  FUZZ_CHECK(out.vertexRanges == vertexRanges && out.indexRanges == indexRanges);
  FUZZ_CHECK(out.subsetCount + 1 == static_cast<std::int32_t>(vertexRanges.size()));
  std::vector<bool> used(vertices, false);
  for (std::int32_t s = 0; s < out.subsetCount; ++s) {
    for (std::int32_t i = indexRanges[s]; i < indexRanges[s + 1]; i += 3) {
      const std::uint16_t* t = out.indices.data() + i;
      FUZZ_CHECK(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]);
      for (int k = 0; k < 3; ++k) {
        FUZZ_CHECK(t[k] >= vertexRanges[s] && t[k] < vertexRanges[s + 1]);
        used[t[k]] = true;
      }
    }
  }
  for (bool u : used) FUZZ_CHECK(u);
}

bool nearUnit(const float* v) {
  const double length2 = double{v[0]} * v[0] + double{v[1]} * v[1] + double{v[2]} * v[2];
  return std::fabs(length2 - 1.0) < 1e-4;
}

void box(FuzzedDataProvider& in, Output& out) {
  MeshGenerator::BoxInfo info;
  const Flags f = consumeFlags(in);
  info.hasPositions = f.positions;
  info.hasNormals = f.normals;
  info.hasTexCoords = f.texCoords;
  info.hasTangents = f.tangents;
  float* bounds[6] = {&info.x1, &info.x2, &info.y1, &info.y2, &info.z1, &info.z2};
  for (float* b : bounds) *b = fuzz::consumeFloat(in);

  const Output before = out;
  try {
    MeshGenerator::GenerateBox(info, out);
  } catch (const std::exception& e) {
    FUZZ_CHECK(!f.positions && !f.normals && !f.texCoords && !f.tangents);
    FUZZ_CHECK(std::string(e.what()) == "MeshGenerator::InitialiseOutput: zero vertex size");
    FUZZ_CHECK(out.vertexSize == 0);
    Output expected = before;
    expected.vertexSize = 0;
    FUZZ_CHECK(sameOutput(out, expected));
    return;
  }
  checkLayout(out, before, f);
  checkTopology(out, 8, 36, {0, 8}, {0, 36});
  const std::size_t stride = static_cast<std::size_t>(out.vertexSize);
  for (std::size_t v = 0; v < 8; ++v) {
    for (std::size_t k = 0; k < stride; ++k) {
      const std::size_t at = v * stride + k;
      const float value = out.vertices[at];
      const std::size_t p = k - static_cast<std::size_t>(out.positionOffset);
      if (f.positions && k >= static_cast<std::size_t>(out.positionOffset) && p < 3) {
        // Each coordinate is one of its axis's two bounds.
        FUZZ_CHECK(fuzz::sameBits(value, *bounds[2 * p]) ||
                   fuzz::sameBits(value, *bounds[2 * p + 1]));
      } else {
        const float old = at < before.vertices.size() ? before.vertices[at] : 0.0f;
        FUZZ_CHECK(fuzz::sameBits(value, old));
      }
    }
  }
}

void conoid(FuzzedDataProvider& in, Output& out) {
  MeshGenerator::ConoidInfo info;
  const Flags f = consumeFlags(in);
  info.hasPositions = f.positions;
  info.hasNormals = f.normals;
  info.hasTexCoords = f.texCoords;
  info.hasTangents = f.tangents;
  info.bottomRadius = fuzz::consumeFloat(in);
  info.topRadius = fuzz::consumeFloat(in);
  info.bottomY = fuzz::consumeFloat(in);
  info.topY = fuzz::consumeFloat(in);
  info.textureHeight = fuzz::consumeFloat(in);
  info.slices = consumeSlices(in);
  const std::uint32_t n = info.slices;
  const bool validSlices = n >= 3 && n <= 16383;

  const Output before = out;
  try {
    MeshGenerator::GenerateConoid(info, out);
  } catch (const std::exception& e) {
    const std::string what = e.what();
    Output expected = before;
    if (!validSlices) {
      FUZZ_CHECK(what == "MeshGenerator::GenerateConoid: invalid creation info");
    } else {
      FUZZ_CHECK(!f.positions && !f.normals && !f.texCoords && !f.tangents);
      FUZZ_CHECK(what == "MeshGenerator::InitialiseOutput: zero vertex size");
      expected.vertexSize = 0;
    }
    FUZZ_CHECK(sameOutput(out, expected));
    return;
  }
  FUZZ_CHECK(validSlices);
  checkLayout(out, before, f);
  const auto s = static_cast<std::int32_t>(n);
  checkTopology(out, 4 * n + 2, 12 * n - 12, {0, 2 * s, 4 * s + 2}, {0, 6 * s - 12, 12 * s - 12});

  const bool finite = std::isfinite(info.bottomRadius) && std::isfinite(info.topRadius) &&
                      std::isfinite(info.bottomY) && std::isfinite(info.topY);
  if (!finite) return;
  const std::size_t stride = static_cast<std::size_t>(out.vertexSize);
  for (std::size_t v = 0; v < 4 * n + 2; ++v) {
    const float* vertex = out.vertices.data() + v * stride;
    if (f.positions) {
      for (int k = 0; k < 3; ++k) FUZZ_CHECK(std::isfinite(vertex[out.positionOffset + k]));
    }
    if (f.normals) FUZZ_CHECK(nearUnit(vertex + out.normalOffset));
    if (f.tangents) {
      FUZZ_CHECK(nearUnit(vertex + out.tangentOffset));
      FUZZ_CHECK(nearUnit(vertex + out.binormalOffset));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Output out;
  for (int call = 0; call < 4 && in.remaining_bytes() > 0; ++call) {
    if (in.ConsumeBool()) {
      conoid(in, out);
    } else {
      box(in, out);
    }
  }
  return 0;
}
