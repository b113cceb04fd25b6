// Geometric checks shared by the mesh generator tests.
#ifndef QUENFOLD_TESTS_MESH_GENERATOR_MESH_CHECKS_H
#define QUENFOLD_TESTS_MESH_GENERATOR_MESH_CHECKS_H

#include <gtest/gtest.h>
#include <quenfold/mesh_generator.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

namespace mesh_test {

struct Vec3 {
  double x, y, z;
};
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator*(double k, Vec3 a) { return {k * a.x, k * a.y, k * a.z}; }
inline double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Length(Vec3 a) { return std::sqrt(Dot(a, a)); }

// The three floats of vertex k at `offset`.
inline Vec3 Component(const MeshGenerator::Output& out, std::size_t k, std::int32_t offset) {
  const float* v = out.vertices.data() + k * static_cast<std::size_t>(out.vertexSize) +
                   static_cast<std::size_t>(offset);
  return {v[0], v[1], v[2]};
}
inline Vec3 Position(const MeshGenerator::Output& out, std::size_t k) {
  return Component(out, k, out.positionOffset);
}
inline std::size_t VertexCount(const MeshGenerator::Output& out) {
  return out.vertices.size() / static_cast<std::size_t>(out.vertexSize);
}

// Every index names a vertex and every triangle's face normal, (second -
// first) x (third - first), points away from `inside`, a point inside the
// convex solid. Degenerate triangles fail.
inline testing::AssertionResult FacesOutwards(const MeshGenerator::Output& out, Vec3 inside) {
  const std::size_t vertices = VertexCount(out);
  for (std::size_t t = 0; t + 2 < out.indices.size(); t += 3) {
    for (int k = 0; k < 3; ++k)
      if (out.indices[t + k] >= vertices)
        return testing::AssertionFailure() << "index " << t + k << " is " << out.indices[t + k]
                                           << ", past the " << vertices << " vertices";
    const Vec3 a = Position(out, out.indices[t]);
    const Vec3 b = Position(out, out.indices[t + 1]);
    const Vec3 c = Position(out, out.indices[t + 2]);
    const Vec3 n = Cross(b - a, c - a);
    const Vec3 centre = (1.0 / 3.0) * (a + b + c);
    if (!(Dot(n, centre - inside) > 0.0))
      return testing::AssertionFailure()
             << "triangle " << t / 3 << " (" << out.indices[t] << ", " << out.indices[t + 1] << ", "
             << out.indices[t + 2] << ") faces inwards or has no area";
  }
  return testing::AssertionSuccess();
}

// The triangles form a closed, consistently wound surface: once vertices at
// the same place (within `weld`) are merged, every directed edge occurs in
// exactly one triangle and its reverse in exactly one other, so every edge
// is shared by exactly two triangles turning the same way.
inline testing::AssertionResult IsClosed(const MeshGenerator::Output& out, double weld) {
  const std::size_t vertices = VertexCount(out);
  std::vector<std::size_t> id(vertices);
  for (std::size_t k = 0; k < vertices; ++k) {
    id[k] = k;
    for (std::size_t j = 0; j < k; ++j)
      if (Length(Position(out, k) - Position(out, j)) <= weld) {
        id[k] = id[j];
        break;
      }
  }
  std::map<std::pair<std::size_t, std::size_t>, int> edges;
  for (std::size_t t = 0; t + 2 < out.indices.size(); t += 3) {
    const std::size_t c[3] = {id[out.indices[t]], id[out.indices[t + 1]], id[out.indices[t + 2]]};
    for (int k = 0; k < 3; ++k) {
      if (c[k] == c[(k + 1) % 3])
        return testing::AssertionFailure() << "triangle " << t / 3 << " is degenerate";
      ++edges[{c[k], c[(k + 1) % 3]}];
    }
  }
  for (const auto& [edge, count] : edges) {
    const auto back = edges.find({edge.second, edge.first});
    if (count != 1 || back == edges.end() || back->second != 1)
      return testing::AssertionFailure()
             << "edge " << edge.first << "-" << edge.second << " occurs " << count
             << " times, its reverse " << (back == edges.end() ? 0 : back->second) << " times";
  }
  return testing::AssertionSuccess();
}

// Field-by-field equality, for the "output unchanged" guarantees.
inline testing::AssertionResult SameOutput(const MeshGenerator::Output& a,
                                           const MeshGenerator::Output& b) {
  std::ostringstream diff;
  auto check = [&diff](bool same, const char* field) {
    if (!same) diff << " " << field;
  };
  check(a.vertices == b.vertices, "vertices");
  check(a.indices == b.indices, "indices");
  check(a.vertexSize == b.vertexSize, "vertexSize");
  check(a.positionOffset == b.positionOffset, "positionOffset");
  check(a.normalOffset == b.normalOffset, "normalOffset");
  check(a.texCoordOffset == b.texCoordOffset, "texCoordOffset");
  check(a.tangentOffset == b.tangentOffset, "tangentOffset");
  check(a.binormalOffset == b.binormalOffset, "binormalOffset");
  check(a.vertexRanges == b.vertexRanges, "vertexRanges");
  check(a.indexRanges == b.indexRanges, "indexRanges");
  check(a.subsetCount == b.subsetCount, "subsetCount");
  if (diff.str().empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "differs in" << diff.str();
}

// The message of the std::exception `f` throws, or "" if it throws none.
template <typename F>
std::string ThrownText(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace mesh_test

#endif  // QUENFOLD_TESTS_MESH_GENERATOR_MESH_CHECKS_H
