#include <quenfold/mesh_generator.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "mesh/output.h"

namespace MeshGenerator {
namespace {

// Two triangles per face, faces -y, +y, -z, -x, +z, +x. The corners 0-3
// run around the low-y face and 4-7 repeat them at high y, so side face k
// joins the edge (k, k+1 mod 4) to its copy above. Each triangle turns
// counter-clockwise seen from outside.
constexpr std::uint16_t kBoxIndices[36] = {
    0, 2, 1, 0, 3, 2,  // -y
    4, 5, 6, 4, 6, 7,  // +y
    0, 1, 5, 0, 5, 4,  // -z
    1, 2, 6, 1, 6, 5,  // -x
    2, 3, 7, 2, 7, 6,  // +z
    3, 0, 4, 3, 4, 7,  // +x
};

}  // namespace

void GenerateBox(const BoxInfo& info, Output& output) {
  quenfold::mesh::InitialiseOutput(output, info.hasPositions, info.hasNormals, info.hasTexCoords,
                                   info.hasTangents, 8, 12);

  if (info.hasPositions) {
    const float xl = std::min(info.x1, info.x2), xh = std::max(info.x1, info.x2);
    const float yl = std::min(info.y1, info.y2), yh = std::max(info.y1, info.y2);
    const float zl = std::min(info.z1, info.z2), zh = std::max(info.z1, info.z2);
    const float corners[8][3] = {
        {xh, yl, zl}, {xl, yl, zl}, {xl, yl, zh}, {xh, yl, zh},
        {xh, yh, zl}, {xl, yh, zl}, {xl, yh, zh}, {xh, yh, zh},
    };
    const std::size_t stride = static_cast<std::size_t>(output.vertexSize);
    float* p = output.vertices.data() + output.positionOffset;
    for (const auto& c : corners) {
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p += stride;
    }
  }

  std::copy(std::begin(kBoxIndices), std::end(kBoxIndices), output.indices.begin());
}

}  // namespace MeshGenerator
