/*
 * Checks MeshGenerator::GenerateBox through the Output it fills: vertex floats, triangle indices,
 * offsets, ranges and subset count. The tests build a BoxInfo, mostly with the local AllFlags
 * helper, and either compare the result with worked values or pass it to the geometric checks in
 * mesh_test. Several tests call the generator twice on one Output, because what a second call
 * overwrites, shrinks or leaves alone is part of the behaviour they pin.
 */
#include <gtest/gtest.h>
#include <quenfold/mesh_generator.h>

#include <algorithm>

#include "tests/mesh_generator/mesh_checks.h"

namespace {

using mesh_test::Position;
using mesh_test::SameOutput;
using mesh_test::ThrownText;
using mesh_test::Vec3;
using MeshGenerator::BoxInfo;
using MeshGenerator::GenerateBox;
using MeshGenerator::Output;

// With the four flags on, a vertex takes 3 + 3 + 2 + 3 + 3 = 14 floats; the last flag brings both
// tangent and binormal.
BoxInfo AllFlags(float x1, float x2, float y1, float y2, float z1, float z2) {
  return {true, true, true, true, x1, x2, y1, y2, z1, z2};
}

TEST(MeshBox, CornersAreOrderedLowToHighWhicheverWayTheBoundsCome) {
  // x in [-1, 2], y in [3, 5], z in [-4, -2]; each axis given both ways.
  const BoxInfo boxes[] = {AllFlags(-1, 2, 3, 5, -4, -2), AllFlags(2, -1, 5, 3, -2, -4),
                           AllFlags(2, -1, 3, 5, -4, -2)};
  // The order matters, since indices refer to it: the low-y ring comes first, then the high-y
  // ring, each starting at high x and low z. Vertex 6 is therefore (-1, 5, -2).
  const float corners[8][3] = {{2, 3, -4}, {-1, 3, -4}, {-1, 3, -2}, {2, 3, -2},
                               {2, 5, -4}, {-1, 5, -4}, {-1, 5, -2}, {2, 5, -2}};
  for (const BoxInfo& box : boxes) {
    Output out;
    GenerateBox(box, out);
    ASSERT_EQ(out.vertexSize, 14);
    ASSERT_EQ(out.vertices.size(), 8u * 14u);
    for (std::size_t k = 0; k < 8; ++k) {
      SCOPED_TRACE(testing::Message() << "vertex " << k);
      const float* v = out.vertices.data() + k * 14;
      EXPECT_EQ(v[0], corners[k][0]);
      EXPECT_EQ(v[1], corners[k][1]);
      EXPECT_EQ(v[2], corners[k][2]);
      // Only positions are written: a fresh output keeps its zeros.
      EXPECT_TRUE(std::all_of(v + 3, v + 14, [](float f) { return f == 0.0f; }));
    }
    EXPECT_EQ(out.indices.size(), 36u);
    EXPECT_EQ(out.vertexRanges, (std::vector<std::int32_t>{0, 8}));
    EXPECT_EQ(out.indexRanges, (std::vector<std::int32_t>{0, 36}));
    EXPECT_EQ(out.subsetCount, 1);
  }
}

TEST(MeshBox, IsClosedAndEveryTriangleFacesOut) {
  Output out;
  GenerateBox(AllFlags(-1, 2, 3, 5, -4, -2), out);
  // The point is the centre of the box, for instance (3 + 5) / 2 = 4 in y.
  EXPECT_TRUE(mesh_test::FacesOutwards(out, {0.5, 4, -3}));
  // A weld distance of zero is enough because corners that meet have identical coordinates.
  EXPECT_TRUE(mesh_test::IsClosed(out, 0.0));
  // Two triangles per face: each face normal is one of the six axis
  // directions, and each direction is taken by exactly two triangles.
  int perDirection[6] = {};
  for (std::size_t t = 0; t < 36; t += 3) {
    const Vec3 a = Position(out, out.indices[t]);
    const Vec3 n = mesh_test::Cross(Position(out, out.indices[t + 1]) - a,
                                    Position(out, out.indices[t + 2]) - a);
    const double c[3] = {n.x, n.y, n.z};
    // Even slots are negative directions and odd slots positive ones, so a normal along -z lands
    // in slot 4 and one along +z in slot 5.
    int axis = -1, nonzero = 0;
    for (int k = 0; k < 3; ++k)
      if (c[k] != 0.0) ++nonzero, axis = 2 * k + (c[k] > 0 ? 1 : 0);
    // This has to stop the test before the increment, since axis is still -1 when the normal is
    // zero.
    ASSERT_EQ(nonzero, 1) << "triangle " << t / 3 << " is not axis-aligned";
    ++perDirection[axis];
  }
  for (int count : perDirection) EXPECT_EQ(count, 2);
}

TEST(MeshBox, FlatBoxKeepsItsEightVerticesAndTwelveTriangles) {
  Output out;
  // Both y bounds are 2, so the side faces have no area, yet no vertex is merged and no triangle
  // dropped.
  GenerateBox({true, false, false, false, 0, 1, 2, 2, 0, 1}, out);
  EXPECT_EQ(out.vertexSize, 3);
  EXPECT_EQ(out.vertices.size(), 24u);
  EXPECT_EQ(out.indices.size(), 36u);
  for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(Position(out, k).y, 2.0);
}

TEST(MeshBox, ReusedLargerOutputShrinksAndKeepsUnwrittenSlots) {
  Output out;
  // 64 slices make 4 * 64 + 2 = 258 vertices and 12 * 64 - 12 = 756 indices, well above the 8 and
  // 36 of the box.
  MeshGenerator::ConoidInfo conoid{true, true, true, true, 1, 1, 0, 2, 1, 64};
  MeshGenerator::GenerateConoid(conoid, out);
  const Output before = out;
  const float* vertices = out.vertices.data();
  const std::uint16_t* indices = out.indices.data();

  GenerateBox(AllFlags(0, 1, 0, 1, 0, 1), out);
  ASSERT_EQ(out.vertices.size(), 8u * 14u);
  ASSERT_EQ(out.indices.size(), 36u);
  // Shrinking never reallocates.
  EXPECT_EQ(out.vertices.data(), vertices);
  EXPECT_EQ(out.indices.data(), indices);
  // Floats 0 to 2 of a vertex are its position; the other eleven must still hold what the conoid
  // left in the same slots.
  for (std::size_t i = 0; i < out.vertices.size(); ++i)
    if (i % 14 >= 3) {
      EXPECT_EQ(out.vertices[i], before.vertices[i]) << "float " << i;
    }
  EXPECT_EQ(out.vertexRanges, (std::vector<std::int32_t>{0, 8}));
  EXPECT_EQ(out.indexRanges, (std::vector<std::int32_t>{0, 36}));
  EXPECT_EQ(out.subsetCount, 1);
}

TEST(MeshBox, WithoutPositionsWritesNoVertexFloat) {
  // A stale position offset from an earlier call must not be used.
  Output out;
  GenerateBox(AllFlags(0, 1, 0, 1, 0, 1), out);
  // Used with a vertex size of 3, this offset would put the last vertex at floats 32 to 34, past
  // the 24 that remain.
  out.positionOffset = 11;
  std::fill(out.vertices.begin(), out.vertices.end(), 7.0f);

  GenerateBox({false, true, false, false, 0, 1, 0, 1, 0, 1}, out);
  EXPECT_EQ(out.vertexSize, 3);
  EXPECT_EQ(out.normalOffset, 0);
  EXPECT_EQ(out.positionOffset, 11);
  ASSERT_EQ(out.vertices.size(), 24u);
  EXPECT_TRUE(
      std::all_of(out.vertices.begin(), out.vertices.end(), [](float f) { return f == 7.0f; }));
  ASSERT_EQ(out.indices.size(), 36u);
  EXPECT_TRUE(
      std::all_of(out.indices.begin(), out.indices.end(), [](std::uint16_t i) { return i < 8; }));
}

TEST(MeshBox, NoFlagIsZeroVertexSize) {
  Output out;
  GenerateBox(AllFlags(0, 1, 0, 1, 0, 1), out);
  const Output before = out;
  EXPECT_EQ(ThrownText([&] {
              GenerateBox({false, false, false, false, 0, 1, 0, 1, 0, 1}, out);
            }),
            "MeshGenerator::InitialiseOutput: zero vertex size");
  // The size is stored before the throw, so it is the one field to restore before the rest can be
  // compared with the earlier copy.
  EXPECT_EQ(out.vertexSize, 0);
  out.vertexSize = before.vertexSize;
  EXPECT_TRUE(SameOutput(out, before));
}

}  // namespace
