#include <quenfold/mesh_generator.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "mesh/output.h"

namespace MeshGenerator {
namespace {

// 4n + 2 vertices must be numbered by 16-bit indices.
constexpr std::uint32_t kMaxSlices = 16383;

// float(2 pi) and float(pi / 2).
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;

// Trigonometry in double on a float argument, rounded back to float: the
// double routines are the ones every C library gets right to well below a
// float's rounding step, so the rounded results agree across platforms.
float cosine(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
float sine(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
float arcTangent2(float y, float x) {
  return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}
float squareRoot(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }

// Writes every vertex of the conoid slice by slice, each slice storing its
// vertex in all four rings, so that each angle's cosine and sine are
// computed once. The vertex format is a template argument: the offsets
// and the stride are then constants and each vertex is a run of plain
// stores.
template <bool kPositions, bool kNormals, bool kTexCoords, bool kTangents>
void writeVertices(const ConoidInfo& info, float* vertices) {
  constexpr std::size_t kNormal = kPositions ? 3 : 0;
  constexpr std::size_t kTexCoord = kNormal + (kNormals ? 3 : 0);
  constexpr std::size_t kTangent = kTexCoord + (kTexCoords ? 2 : 0);
  constexpr std::size_t kBinormal = kTangent + 3;
  constexpr std::size_t kSize = kTangent + (kTangents ? 6 : 0);

  const std::uint32_t n = info.slices;
  const float slices = static_cast<float>(n);
  const float step = kTwoPi / slices;

  // The side normal (c, k, s) / |(c, k, s)|, with k the same for every
  // slice: the sine of the side's angle to the axis.
  const float k =
      sine(kHalfPi - arcTangent2(info.topY - info.bottomY, info.bottomRadius - info.topRadius));
  const float length = squareRoot(k * k + 1.0f);
  const float normalY = k / length;
  const float vBottom = info.bottomY / info.textureHeight;
  const float vTop = info.topY / info.textureHeight;

  float* capBottom = vertices;
  float* capTop = capBottom + std::size_t{n} * kSize;
  float* sideBottom = capTop + std::size_t{n} * kSize;
  float* sideTop = sideBottom + (std::size_t{n} + 1) * kSize;

  auto cap = [](float* v, float radius, float y, float facing, float c, float s, float u, float w) {
    if constexpr (kPositions) {
      v[0] = radius * c;
      v[1] = y;
      v[2] = radius * s;
    }
    if constexpr (kNormals) {
      v[kNormal] = 0.0f;
      v[kNormal + 1] = facing;
      v[kNormal + 2] = 0.0f;
    }
    if constexpr (kTexCoords) {
      v[kTexCoord] = u;
      v[kTexCoord + 1] = w;
    }
    if constexpr (kTangents) {
      v[kTangent] = 1.0f;
      v[kTangent + 1] = 0.0f;
      v[kTangent + 2] = 0.0f;
      v[kBinormal] = 0.0f;
      v[kBinormal + 1] = 0.0f;
      v[kBinormal + 2] = -facing;
    }
  };

  // Both side vertices of a slice share everything but position and v.
  auto side = [&](std::uint32_t i, float c, float s) {
    const float nx = c / length;
    const float nz = s / length;
    const float tx = s;
    const float tz = -c;
    const float u = static_cast<float>(i) / slices;
    // normal x tangent with the tangent's y being 0. It uses the normal the
    // vertex has, or would have had without hasNormals.
    const float bx = tz * normalY;
    const float by = tx * nz - tz * nx;
    const float bz = -(tx * normalY);
    float* rings[2] = {sideBottom + std::size_t{i} * kSize, sideTop + std::size_t{i} * kSize};
    const float radius[2] = {info.bottomRadius, info.topRadius};
    const float height[2] = {info.bottomY, info.topY};
    const float v[2] = {vBottom, vTop};
    for (int r = 0; r < 2; ++r) {
      float* p = rings[r];
      if constexpr (kPositions) {
        p[0] = radius[r] * c;
        p[1] = height[r];
        p[2] = radius[r] * s;
      }
      if constexpr (kNormals) {
        p[kNormal] = nx;
        p[kNormal + 1] = normalY;
        p[kNormal + 2] = nz;
      }
      if constexpr (kTexCoords) {
        p[kTexCoord] = u;
        p[kTexCoord + 1] = v[r];
      }
      if constexpr (kTangents) {
        p[kTangent] = tx;
        p[kTangent + 1] = 0.0f;
        p[kTangent + 2] = tz;
        p[kBinormal] = bx;
        p[kBinormal + 1] = by;
        p[kBinormal + 2] = bz;
      }
    }
  };

  // The angles come in chunks: their cosines and sines first, then the
  // vertices, so that the stores are not held up across library calls.
  constexpr std::uint32_t kChunk = 64;
  float cosines[kChunk];
  float sines[kChunk];
  for (std::uint32_t first = 0; first <= n; first += kChunk) {
    // Slice n closes each side ring at a full turn, with u = 1.
    const std::uint32_t count = std::min(kChunk, n + 1 - first);
    for (std::uint32_t j = 0; j < count; ++j) {
      const float angle = static_cast<float>(first + j) * step;
      cosines[j] = cosine(angle);
      sines[j] = sine(angle);
    }
    for (std::uint32_t j = 0; j < count; ++j) {
      const std::uint32_t i = first + j;
      const float c = cosines[j];
      const float s = sines[j];
      if (i < n) {
        const float u = (c + 1.0f) * 0.5f;
        const float w = (s + 1.0f) * 0.5f;
        cap(capBottom + std::size_t{i} * kSize, info.bottomRadius, info.bottomY, -1.0f, c, s, u, w);
        cap(capTop + std::size_t{i} * kSize, info.topRadius, info.topY, 1.0f, c, s, u, w);
      }
      side(i, c, s);
    }
  }
}

using VertexWriter = void (*)(const ConoidInfo&, float*);

template <std::size_t... kFormat>
constexpr auto makeWriters(std::index_sequence<kFormat...>) {
  return std::array<VertexWriter, sizeof...(kFormat)>{
      &writeVertices<(kFormat & 1) != 0, (kFormat & 2) != 0, (kFormat & 4) != 0,
                     (kFormat & 8) != 0>...};
}

// Indexed by the flags as bits: positions 1, normals 2, texture 4, tangents 8.
constexpr auto kWriters = makeWriters(std::make_index_sequence<16>());

// Writes `units` runs of kEntries indices, entry k of run m being
// base[k] + m * step[k]: each part of the index list is such a run of
// triangles growing by a fixed step. Runs go out in blocks of 24 entries,
// which the compiler turns into a few vector stores and adds.
template <std::size_t kEntries>
std::uint16_t* WriteRuns(std::uint16_t* out, std::uint32_t units,
                         const std::array<std::uint32_t, kEntries>& base,
                         const std::array<std::uint32_t, kEntries>& step) {
  constexpr std::size_t kBlock = 24;
  constexpr std::uint32_t kUnitsPerBlock = kBlock / kEntries;
  static_assert(kBlock % kEntries == 0);
  // Entries past the mesh's last vertex number may wrap here, but only in a
  // block that is never stored.
  std::uint16_t next[kBlock];
  std::uint16_t increment[kBlock];
  for (std::size_t k = 0; k < kBlock; ++k) {
    const std::uint32_t unit = static_cast<std::uint32_t>(k / kEntries);
    next[k] = static_cast<std::uint16_t>(base[k % kEntries] + unit * step[k % kEntries]);
    increment[k] = static_cast<std::uint16_t>(kUnitsPerBlock * step[k % kEntries]);
  }
  std::uint32_t m = 0;
  for (; m + kUnitsPerBlock <= units; m += kUnitsPerBlock) {
    std::memcpy(out, next, sizeof next);
    out += kBlock;
    for (std::size_t k = 0; k < kBlock; ++k)
      next[k] = static_cast<std::uint16_t>(next[k] + increment[k]);
  }
  for (; m < units; ++m)
    for (std::size_t k = 0; k < kEntries; ++k)
      *out++ = static_cast<std::uint16_t>(base[k] + m * step[k]);
  return out;
}

void writeIndices(std::uint32_t n, std::uint16_t* out) {
  // Cap fans from each ring's first vertex, (0, j+1, j+2) and
  // (n, n+j+2, n+j+1): the top one turns the other way so that both face
  // out of the solid.
  out = WriteRuns<3>(out, n - 2, {0, 1, 2}, {0, 1, 1});
  out = WriteRuns<3>(out, n - 2, {n, n + 2, n + 1}, {0, 1, 1});
  // Two side triangles per slice a, from b + a on the bottom side ring and
  // t + a on the top one.
  const std::uint32_t b = 2 * n;
  const std::uint32_t t = 3 * n + 1;
  WriteRuns<6>(out, n, {b, t, b + 1, t + 1, b + 1, t}, {1, 1, 1, 1, 1, 1});
}

}  // namespace

void GenerateConoid(const ConoidInfo& info, Output& output) {
  const std::uint32_t n = info.slices;
  if (n < 3 || n > kMaxSlices)
    quenfold::mesh::throwMeshError("MeshGenerator::GenerateConoid: invalid creation info");
  quenfold::mesh::InitialiseOutput(output, info.hasPositions, info.hasNormals, info.hasTexCoords,
                                   info.hasTangents, 4 * n + 2, 4 * n - 4);

  const unsigned format = (info.hasPositions ? 1u : 0u) | (info.hasNormals ? 2u : 0u) |
                          (info.hasTexCoords ? 4u : 0u) | (info.hasTangents ? 8u : 0u);
  kWriters[format](info, output.vertices.data());
  writeIndices(n, output.indices.data());

  // Two subsets: the caps, then the side.
  const auto slices = static_cast<std::int32_t>(n);
  output.vertexRanges.resize(3);
  output.vertexRanges[0] = 0;
  output.vertexRanges[1] = 2 * slices;
  output.vertexRanges[2] = 4 * slices + 2;
  output.indexRanges.resize(3);
  output.indexRanges[0] = 0;
  output.indexRanges[1] = 6 * slices - 12;
  output.indexRanges[2] = 12 * slices - 12;
  output.subsetCount = 2;
}

}  // namespace MeshGenerator
