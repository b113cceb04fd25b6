/*
 * Checks MeshGenerator::GenerateConoid, which builds a cylinder, frustum or cone from two caps and
 * a side. For n slices the expected vertex order is bottom cap (n), top cap (n), bottom side ring
 * (n + 1) and top side ring (n + 1), and nearly all hard-coded vertex numbers here follow from it.
 * Some tests compare worked floats and indices, others run geometric checks over a set of shapes,
 * and the last ones cover reuse of an Output and refused input.
 */
#include <gtest/gtest.h>
#include <quenfold/mesh_generator.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "tests/mesh_generator/mesh_checks.h"

namespace {

using mesh_test::Component;
using mesh_test::Cross;
using mesh_test::Dot;
using mesh_test::Length;
using mesh_test::Position;
using mesh_test::SameOutput;
using mesh_test::ThrownText;
using mesh_test::Vec3;
using MeshGenerator::ConoidInfo;
using MeshGenerator::GenerateConoid;
using MeshGenerator::Output;

// The slice count comes first here but last in ConoidInfo, so arguments can't be copied across in
// the same order.
ConoidInfo AllFlags(std::uint32_t slices, float bottomRadius, float topRadius, float bottomY,
                    float topY, float textureHeight = 1.0f) {
  return {true, true, true, true, bottomRadius, topRadius, bottomY, topY, textureHeight, slices};
}

// Starts from a fresh Output, so results carry nothing over from an earlier call; the reuse test
// relies on that for its reference.
Output Generate(const ConoidInfo& info) {
  Output out;
  GenerateConoid(info, out);
  return out;
}

// Compares exactly, without a tolerance, so it suits only values that single precision yields
// without rounding error. The offset counts floats from the start of the vertex.
void ExpectFloats(const Output& out, std::size_t vertex, std::int32_t offset,
                  std::initializer_list<float> expected) {
  const float* v = out.vertices.data() + vertex * static_cast<std::size_t>(out.vertexSize) +
                   static_cast<std::size_t>(offset);
  std::size_t k = 0;
  for (float e : expected) {
    EXPECT_EQ(v[k], e) << "vertex " << vertex << ", float "
                       << offset + static_cast<std::int32_t>(k);
    ++k;
  }
}

// Four slices give 4 * 4 + 2 = 18 vertices: caps at 0 to 3 and 4 to 7, side rings at 8 to 12 and
// 13 to 17.
TEST(MeshConoid, WorkedCylinderVertices) {
  const Output out = Generate(AllFlags(4, 1, 1, 0, 2));
  ASSERT_EQ(out.vertexSize, 14);
  ASSERT_EQ(out.vertices.size(), 18u * 14u);
  // Vertex 0: first of the bottom cap.
  ExpectFloats(out, 0, out.positionOffset, {1, 0, 0});
  ExpectFloats(out, 0, out.normalOffset, {0, -1, 0});
  ExpectFloats(out, 0, out.texCoordOffset, {1, 0.5f});
  ExpectFloats(out, 0, out.tangentOffset, {1, 0, 0});
  ExpectFloats(out, 0, out.binormalOffset, {0, 0, 1});
  // Vertex 4: first of the top cap, facing up.
  ExpectFloats(out, 4, out.positionOffset, {1, 2, 0});
  ExpectFloats(out, 4, out.normalOffset, {0, 1, 0});
  ExpectFloats(out, 4, out.binormalOffset, {0, 0, -1});
  // Vertex 8: first of the bottom side ring.
  ExpectFloats(out, 8, out.positionOffset, {1, 0, 0});
  ExpectFloats(out, 8, out.normalOffset, {1, 0, 0});
  ExpectFloats(out, 8, out.texCoordOffset, {0, 0});
  ExpectFloats(out, 8, out.tangentOffset, {0, 0, -1});
  ExpectFloats(out, 8, out.binormalOffset, {0, 1, 0});
  // The seam: the last of each side ring has u = 1 where the first has 0.
  ExpectFloats(out, 12, out.texCoordOffset, {1, 0});
  // The vertical coordinate is the height above the bottom divided by the texture height: 2 / 1 =
  // 2 at the top ring.
  ExpectFloats(out, 13, out.texCoordOffset, {0, 2});
  ExpectFloats(out, 17, out.texCoordOffset, {1, 2});
  // Slice 1 is a quarter turn: position (cos, y, sin) up to rounding.
  const Vec3 p = Position(out, 1);
  // The single-precision quarter turn is not exactly pi / 2, so the cosine misses zero slightly,
  // while the sine still rounds to exactly 1.
  EXPECT_NEAR(p.x, 0.0, 1e-7);
  EXPECT_EQ(p.z, 1.0);
}

// The generator's arithmetic is pinned to single precision step by step, so
// the vertex bytes are the same natively and in the Windows build; these
// fingerprints (FNV-1a over the vertex buffer) hold on both.
TEST(MeshConoid, VertexBytesAreTheSameOnEveryPlatform) {
  const struct {
    std::uint32_t slices;
    std::uint64_t fingerprint;
  } cases[] = {{7, 0xc56a73b9ee16127eull}, {64, 0xc7d8e0d70d60acc2ull}};
  for (const auto& c : cases) {
    const Output out = Generate(AllFlags(c.slices, 1.5f, 0.75f, -1, 2, 0.5f));
    std::uint64_t h = 1469598103934665603ull;
    // Working on raw bytes is stricter than comparing floats: a zero that changes sign alters the
    // fingerprint, though EXPECT_EQ treats 0 and -0 as equal.
    const auto* bytes = reinterpret_cast<const unsigned char*>(out.vertices.data());
    for (std::size_t i = 0; i < out.vertices.size() * sizeof(float); ++i) {
      h ^= bytes[i];
      h *= 1099511628211ull;
    }
    EXPECT_EQ(h, c.fingerprint) << c.slices << " slices";
  }
}

// The sizes are 4n + 2 vertices and 12n - 12 indices. Both caps form the first subset, with 2n
// vertices and 6n - 12 indices, and the side forms the second. Range entries are boundaries, so
// for 5 slices the side covers vertices 10 to 21 and indices 18 to 47. The row with 16383 slices
// is the largest count accepted: its highest index, 65533, still fits in 16 bits.
TEST(MeshConoid, SizesAndSubsets) {
  const struct {
    std::uint32_t slices;
    std::size_t vertices, indices;
    std::vector<std::int32_t> vertexRanges, indexRanges;
  } cases[] = {
      {3, 14, 24, {0, 6, 14}, {0, 6, 24}},
      {5, 22, 48, {0, 10, 22}, {0, 18, 48}},
      {16383, 65534, 196584, {0, 32766, 65534}, {0, 98286, 196584}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slices << " slices");
    const Output out = Generate({true, false, false, false, 1, 1, 0, 1, 1, c.slices});
    EXPECT_EQ(out.vertices.size(), c.vertices * 3);
    EXPECT_EQ(out.indices.size(), c.indices);
    EXPECT_EQ(out.vertexRanges, c.vertexRanges);
    EXPECT_EQ(out.indexRanges, c.indexRanges);
    EXPECT_EQ(out.subsetCount, 2);
    // Every index names a vertex, and the side's last triangle closes the
    // ring at the top side ring's last vertex.
    std::uint16_t highest = 0;
    for (std::uint16_t i : out.indices) highest = std::max(highest, i);
    EXPECT_EQ(highest, c.vertices - 1);
    // Here t and b are the first vertices of the top and bottom side rings and a is the last
    // slice. For 5 slices they are 16, 10 and 4, so the closing triangle is 21, 15, 20.
    const std::uint32_t t = 3 * c.slices + 1, b = 2 * c.slices, a = c.slices - 1;
    const std::uint16_t last[3] = {static_cast<std::uint16_t>(t + a + 1),
                                   static_cast<std::uint16_t>(b + a + 1),
                                   static_cast<std::uint16_t>(t + a)};
    EXPECT_EQ(std::vector<std::uint16_t>(out.indices.end() - 3, out.indices.end()),
              std::vector<std::uint16_t>(std::begin(last), std::end(last)));
  }
}

TEST(MeshConoid, FirstTrianglesOfEachPart) {
  const Output out = Generate(AllFlags(5, 1, 1, 0, 1));
  // Each cap is a fan around its own first vertex, 0 or 5. The top fan swaps its last two indices,
  // 5, 7, 6 rather than 5, 6, 7, so that it faces up while the bottom one faces down.
  const std::uint16_t caps[] = {0, 1, 2, 0, 2, 3, 0, 3, 4, 5, 7, 6, 5, 8, 7, 5, 9, 8};
  // One side slice is two triangles that share the edge between 11 and 16.
  const std::uint16_t side[] = {10, 16, 11, 17, 11, 16};
  ASSERT_EQ(out.indices.size(), 48u);
  EXPECT_EQ(std::vector<std::uint16_t>(out.indices.begin(), out.indices.begin() + 18),
            std::vector<std::uint16_t>(std::begin(caps), std::end(caps)));
  EXPECT_EQ(std::vector<std::uint16_t>(out.indices.begin() + 18, out.indices.begin() + 24),
            std::vector<std::uint16_t>(std::begin(side), std::end(side)));
}

// The index list is written in blocks; every slice count leaves a
// different remainder, so compare many against the triangles one by one.
TEST(MeshConoid, IndexListForEverySmallSliceCount) {
  // One Output serves all the counts, so each list is also written over the shorter one before it.
  Output out;
  for (std::uint32_t n = 3; n <= 40; ++n) {
    // Texture coordinates alone keep the vertices small; the expected indices depend only on the
    // slice count.
    GenerateConoid({false, false, true, false, 1, 1, 0, 1, 1, n}, out);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t j = 0; j + 2 < n; ++j) expected.insert(expected.end(), {0, j + 1, j + 2});
    for (std::uint32_t j = 0; j + 2 < n; ++j)
      expected.insert(expected.end(), {n, n + j + 2, n + j + 1});
    // The top side ring starts at 3n + 1, not 3n, because the bottom side ring has an extra vertex
    // at the seam.
    const std::uint32_t b = 2 * n, t = 3 * n + 1;
    for (std::uint32_t a = 0; a < n; ++a)
      expected.insert(expected.end(), {b + a, t + a, b + a + 1, t + a + 1, b + a + 1, t + a});
    EXPECT_EQ(std::vector<std::uint32_t>(out.indices.begin(), out.indices.end()), expected)
        << n << " slices";
  }
}

// Radii and heights of a solid that has area everywhere. A zero radius doesn't belong here,
// because FacesOutwards and IsClosed both fail on degenerate triangles; the cone has its own test.
struct Shape {
  const char* name;
  std::uint32_t slices;
  float bottomRadius, topRadius, bottomY, topY;
};

// Together these cover the smallest slice count, equal radii, a wider bottom, a wider top and a
// solid much flatter than it is wide.
const Shape kShapes[] = {
    {"cylinder", 3, 1, 1, 0, 2},
    {"frustum", 5, 2, 1, -1, 3},
    {"inverted frustum", 64, 0.5f, 1.5f, 0, 1},
    {"flat disc", 7, 3, 2.5f, 1, 1.25f},
};

TEST(MeshConoid, IsClosedAndEveryTriangleFacesOut) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    const Output out = Generate(AllFlags(s.slices, s.bottomRadius, s.topRadius, s.bottomY, s.topY));
    // The point halfway up the axis lies inside each of these convex solids; for the flat disc it
    // is at y = 1.125.
    EXPECT_TRUE(mesh_test::FacesOutwards(out, {0, 0.5 * (s.bottomY + s.topY), 0}));
    // Caps and side have separate vertices along the rims, and the seam is stored twice, so they
    // must be welded before edges can pair up. The distance absorbs rounding but stays far below
    // the shortest edge, about 0.05 on the narrow end of the 64-slice shape.
    EXPECT_TRUE(mesh_test::IsClosed(out, 1e-5));
  }
}

TEST(MeshConoid, VertexFramesAreOrthonormalAndAgreeWithTheFaces) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    const Output out = Generate(AllFlags(s.slices, s.bottomRadius, s.topRadius, s.bottomY, s.topY));
    for (std::size_t k = 0; k < mesh_test::VertexCount(out); ++k) {
      SCOPED_TRACE(testing::Message() << "vertex " << k);
      const Vec3 n = Component(out, k, out.normalOffset);
      const Vec3 t = Component(out, k, out.tangentOffset);
      const Vec3 b = Component(out, k, out.binormalOffset);
      EXPECT_NEAR(Length(n), 1.0, 1e-6);
      EXPECT_NEAR(Length(t), 1.0, 1e-6);
      EXPECT_NEAR(Dot(n, t), 0.0, 1e-6);
      // The binormal must equal normal x tangent, which fixes handedness as well as length. With
      // normal (1, 0, 0) and tangent (0, 0, -1) it is (0, 1, 0). No separate length check is
      // needed for it.
      EXPECT_NEAR(Length(b - Cross(n, t)), 0.0, 1e-6);
    }
    // Each corner's normal lies on the outer side of its triangle.
    for (std::size_t i = 0; i < out.indices.size(); i += 3) {
      const Vec3 a = Position(out, out.indices[i]);
      const Vec3 face =
          Cross(Position(out, out.indices[i + 1]) - a, Position(out, out.indices[i + 2]) - a);
      // The face normal is left unnormalised, since only the sign of the dot product matters. A
      // cap wound the wrong way, or a normal of the wrong sign, would make it negative.
      for (int c = 0; c < 3; ++c)
        EXPECT_GT(Dot(face, Component(out, out.indices[i + c], out.normalOffset)), 0.0)
            << "triangle " << i / 3 << ", corner " << c;
    }
  }
}

TEST(MeshConoid, ConeSideNormalAndDegenerateApex) {
  const std::uint32_t n = 6;
  const Output out = Generate(AllFlags(n, 1, 0, 0, 1));
  // The side leans 45 degrees: normal (sqrt(2/3), sqrt(1/3), 0) at slice 0.
  const Vec3 normal = Component(out, 2 * n, out.normalOffset);
  EXPECT_NEAR(normal.x, std::sqrt(2.0 / 3.0), 1e-6);
  EXPECT_NEAR(normal.y, std::sqrt(1.0 / 3.0), 1e-6);
  EXPECT_NEAR(normal.z, 0.0, 1e-7);
  // The top cap keeps its n - 2 triangles, all at the apex, and the top
  // side ring its n + 1 vertices.
  for (std::size_t k = n; k < 2 * n; ++k) EXPECT_EQ(Length(Position(out, k) - Vec3{0, 1, 0}), 0.0);
  // For 6 slices this is vertices 19 to 25, seven copies of the apex.
  for (std::size_t k = 3 * n + 1; k <= 4 * n + 1; ++k)
    EXPECT_EQ(Length(Position(out, k) - Vec3{0, 1, 0}), 0.0);
  // The boundary is 6 * 6 - 12 = 24 indices, four triangles for each cap, so a cap without area is
  // not left out.
  EXPECT_EQ(out.indexRanges[1], static_cast<std::int32_t>(6 * n - 12));
}

TEST(MeshConoid, EqualRadiiGiveHorizontalSideNormals) {
  const Output out = Generate(AllFlags(8, 2, 2, -1, 1));
  // With 8 slices the side rings are vertices 16 to 33. Their radius is 2, so halving the x and z
  // of a position gives the expected unit normal.
  for (std::size_t k = 16; k < 34; ++k) {
    const Vec3 n = Component(out, k, out.normalOffset);
    const Vec3 p = Position(out, k);
    EXPECT_EQ(n.y, 0.0);
    EXPECT_NEAR(n.x, p.x / 2, 1e-7);
    EXPECT_NEAR(n.z, p.z / 2, 1e-7);
  }
}

TEST(MeshConoid, TexCoordsAloneAreTheWholeVertex) {
  // Height 4 over texture height 2 gives the 2 expected at the top ring, vertex 13.
  const Output out = Generate({false, false, true, false, 1, 1, 0, 4, 2, 4});
  EXPECT_EQ(out.vertexSize, 2);
  EXPECT_EQ(out.texCoordOffset, 0);
  ASSERT_EQ(out.vertices.size(), 18u * 2u);
  ExpectFloats(out, 0, 0, {1, 0.5f});
  ExpectFloats(out, 8, 0, {0, 0});
  ExpectFloats(out, 12, 0, {1, 0});
  ExpectFloats(out, 13, 0, {0, 2});
}

TEST(MeshConoid, ZeroTextureHeightGivesIeeeQuotients) {
  const Output out = Generate({false, false, true, false, 1, 1, 0, 2, 0, 4});
  // The bottom ring, from vertex 8, divides 0 by 0 and gives NaN; the top ring, from vertex 13,
  // divides 2 by 0 and gives infinity. Neither is refused as invalid input.
  EXPECT_TRUE(std::isnan(out.vertices[8 * 2 + 1]));
  EXPECT_EQ(out.vertices[13 * 2 + 1], std::numeric_limits<float>::infinity());
}

TEST(MeshConoid, SideBinormalDoesNotDependOnTheNormalFlag) {
  const ConoidInfo all = AllFlags(9, 1.5f, 0.25f, -2, 1);
  ConoidInfo noNormals = all;
  noNormals.hasNormals = false;
  const Output a = Generate(all), b = Generate(noNormals);
  ASSERT_EQ(b.vertexSize, 11);
  // The tangent starts at float 3 + 3 + 2 = 8 with normals and at 3 + 2 = 5 without them. The six
  // floats compared are tangent and binormal, and memcmp demands identical bits.
  for (std::size_t k = 0; k < mesh_test::VertexCount(a); ++k)
    EXPECT_EQ(std::memcmp(&a.vertices[k * 14 + 8], &b.vertices[k * 11 + 5], 6 * sizeof(float)), 0)
        << "tangent and binormal of vertex " << k;
}

TEST(MeshConoid, ReuseWritesEveryRequestedFloatWithoutAllocating) {
  Output out = Generate(AllFlags(100, 3, 2, -5, 5, 0.5f));
  // A value unlike the expected output makes any float the second call fails to write show up as a
  // difference from the fresh result.
  std::fill(out.vertices.begin(), out.vertices.end(), 99.0f);
  const float* vertices = out.vertices.data();
  const std::uint16_t* indices = out.indices.data();
  const std::int32_t* vertexRanges = out.vertexRanges.data();
  const std::int32_t* indexRanges = out.indexRanges.data();

  // The new mesh needs 202 vertices against 402, so it fits in the existing buffers, and the range
  // lists keep their length of three. The unchanged data pointers below show that no buffer was
  // replaced.
  const ConoidInfo smaller = AllFlags(50, 1, 0.5f, 0, 1, 2);
  GenerateConoid(smaller, out);
  EXPECT_TRUE(SameOutput(out, Generate(smaller)));
  EXPECT_EQ(out.vertices.data(), vertices);
  EXPECT_EQ(out.indices.data(), indices);
  EXPECT_EQ(out.vertexRanges.data(), vertexRanges);
  EXPECT_EQ(out.indexRanges.data(), indexRanges);
}

TEST(MeshConoid, UnrequestedOffsetsKeepTheirValues) {
  Output out;
  // A negative marker can't be mistaken for an offset the generator computed.
  out.texCoordOffset = out.tangentOffset = out.binormalOffset = -7;
  GenerateConoid({true, true, false, false, 1, 1, 0, 1, 1, 4}, out);
  EXPECT_EQ(out.vertexSize, 6);
  EXPECT_EQ(out.positionOffset, 0);
  EXPECT_EQ(out.normalOffset, 3);
  EXPECT_EQ(out.texCoordOffset, -7);
  EXPECT_EQ(out.tangentOffset, -7);
  EXPECT_EQ(out.binormalOffset, -7);
}

TEST(MeshConoid, RefusedCreationInfoLeavesTheOutputUnchanged) {
  Output before;
  MeshGenerator::GenerateBox({true, true, false, false, 0, 1, 0, 1, 0, 1}, before);
  // 16384 slices would need vertex number 65537.
  const std::uint32_t slices[] = {0, 1, 2, 16384, std::numeric_limits<std::uint32_t>::max()};
  for (std::uint32_t n : slices) {
    // The message is the same with no flags set, so the slice count is checked before the vertex
    // size. That order keeps even vertexSize untouched here.
    for (bool anyFlag : {true, false}) {
      SCOPED_TRACE(testing::Message() << n << " slices, flags " << anyFlag);
      // Each case gets its own copy, so a change made by one refused call can't hide in the next.
      Output out = before;
      EXPECT_EQ(ThrownText([&] {
                  GenerateConoid({anyFlag, anyFlag, false, false, 1, 1, 0, 1, 1, n}, out);
                }),
                "MeshGenerator::GenerateConoid: invalid creation info");
      EXPECT_TRUE(SameOutput(out, before));
    }
  }
  // Three slices are accepted, so this call gets as far as the vertex size. Zero is stored there
  // before the throw, and only that field has to be put back for the comparison.
  Output out = before;
  EXPECT_EQ(ThrownText([&] {
              GenerateConoid({false, false, false, false, 1, 1, 0, 1, 1, 3}, out);
            }),
            "MeshGenerator::InitialiseOutput: zero vertex size");
  EXPECT_EQ(out.vertexSize, 0);
  out.vertexSize = before.vertexSize;
  EXPECT_TRUE(SameOutput(out, before));
}

}  // namespace
