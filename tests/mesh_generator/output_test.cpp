// Vertex layout and sizing of the output record, shared by all generators.
#include <gtest/gtest.h>

#include "mesh/output.h"
#include "tests/mesh_generator/mesh_checks.h"

namespace {

using mesh_test::SameOutput;
using mesh_test::ThrownText;
using MeshGenerator::Output;
using quenfold::mesh::InitialiseOutput;

// The offsets expected below are otherwise zero or more, so one still at -7 after a call was not
// written by it.
constexpr std::int32_t kUntouched = -7;

Output WithSentinelOffsets() {
  Output out;
  out.positionOffset = out.normalOffset = out.texCoordOffset = out.tangentOffset =
      out.binormalOffset = kUntouched;
  return out;
}

// The flags stand in the order InitialiseOutput takes them, and size and offsets count floats, not
// bytes. The single flag g brings both tangent and binormal, three floats each.
struct Layout {
  bool p, n, t, g;
  std::int32_t size, position, normal, texCoord, tangent, binormal;
};

TEST(MeshOutput, PacksRequestedComponentsAndLeavesOtherOffsets) {
  const std::int32_t u = kUntouched;
  // With all four flags the parts take 3 + 3 + 2 + 3 + 3 = 14 floats. Without normal and tangents,
  // the texture coordinate moves up to offset 3 and the size is 5.
  const Layout cases[] = {
      {true, true, true, true, 14, 0, 3, 6, 8, 11},  {true, false, true, false, 5, 0, u, 3, u, u},
      {true, true, false, false, 6, 0, 3, u, u, u},  {false, false, true, false, 2, u, u, 0, u, u},
      {false, false, false, true, 6, u, u, u, 0, 3}, {false, true, false, true, 9, u, 0, u, 3, 6},
  };
  for (const Layout& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.p << c.n << c.t << c.g);
    Output out = WithSentinelOffsets();
    InitialiseOutput(out, c.p, c.n, c.t, c.g, 10, 4);
    EXPECT_EQ(out.vertexSize, c.size);
    EXPECT_EQ(out.positionOffset, c.position);
    EXPECT_EQ(out.normalOffset, c.normal);
    EXPECT_EQ(out.texCoordOffset, c.texCoord);
    EXPECT_EQ(out.tangentOffset, c.tangent);
    EXPECT_EQ(out.binormalOffset, c.binormal);
    EXPECT_EQ(out.vertices.size(), 10u * static_cast<std::size_t>(c.size));
    EXPECT_EQ(out.indices.size(), 12u);
    // Start and end of the one subset; the index range counts indices, 4 * 3 = 12, not triangles.
    EXPECT_EQ(out.vertexRanges, (std::vector<std::int32_t>{0, 10}));
    EXPECT_EQ(out.indexRanges, (std::vector<std::int32_t>{0, 12}));
    EXPECT_EQ(out.subsetCount, 1);
  }
}

TEST(MeshOutput, ResizesWithoutClearingOrReallocating) {
  Output out;
  // The largest call comes first: its 600 floats and 150 indices give the vectors capacity that
  // the later calls fit into, so data() stays the same.
  InitialiseOutput(out, true, true, false, false, 100, 50);
  for (std::size_t i = 0; i < out.vertices.size(); ++i) out.vertices[i] = static_cast<float>(i);
  for (std::size_t i = 0; i < out.indices.size(); ++i)
    out.indices[i] = static_cast<std::uint16_t>(i);
  const float* vertices = out.vertices.data();
  const std::uint16_t* indices = out.indices.data();

  InitialiseOutput(out, true, false, false, false, 10, 3);
  ASSERT_EQ(out.vertices.size(), 30u);
  ASSERT_EQ(out.indices.size(), 9u);
  EXPECT_EQ(out.vertices.data(), vertices);
  EXPECT_EQ(out.indices.data(), indices);
  for (std::size_t i = 0; i < out.vertices.size(); ++i)
    EXPECT_EQ(out.vertices[i], static_cast<float>(i));
  for (std::size_t i = 0; i < out.indices.size(); ++i) EXPECT_EQ(out.indices[i], i);

  // Growing again keeps the old values and zero-fills only the added tail.
  InitialiseOutput(out, true, false, false, false, 20, 3);
  // 20 vertices of 3 floats make 60, and 29 is the last element kept. Element 30 held 30.0f before
  // the shrink, so its zero comes from the resize.
  EXPECT_EQ(out.vertices[29], 29.0f);
  EXPECT_EQ(out.vertices[30], 0.0f);
}

TEST(MeshOutput, RefusesZeroCountsAndZeroVertexSize) {
  Output before = WithSentinelOffsets();
  InitialiseOutput(before, true, false, true, false, 6, 2);

  // A zero count is checked first and changes nothing, not even vertexSize.
  const struct {
    // Passed as the position flag. The false row also asks for vertex size zero, yet must report
    // the count.
    bool anyFlag;
    std::uint32_t vertices, triangles;
  } zero[] = {{true, 0, 2}, {true, 6, 0}, {false, 0, 0}};
  for (const auto& c : zero) {
    Output out = before;
    EXPECT_EQ(ThrownText([&] {
                InitialiseOutput(out, c.anyFlag, false, false, false, c.vertices, c.triangles);
              }),
              "MeshGenerator::InitialiseOutput: zero primitive count");
    EXPECT_TRUE(SameOutput(out, before));
  }

  Output out = before;
  EXPECT_EQ(ThrownText([&] { InitialiseOutput(out, false, false, false, false, 6, 2); }),
            "MeshGenerator::InitialiseOutput: zero vertex size");
  // This failure comes after vertexSize was written as 0; with that one field restored, the record
  // must equal its earlier state.
  EXPECT_EQ(out.vertexSize, 0);
  out.vertexSize = before.vertexSize;
  EXPECT_TRUE(SameOutput(out, before));
}

}  // namespace
