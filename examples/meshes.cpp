// Mesh generation: a frustum of 16 slices with normals and texture coordinates, then a box in the
// same output record.
//
// The library reads its data folder when it loads, before main: run this from a folder whose
// ../../data/i18n/language.txt exists (it may be empty; then nothing is translated), or name a
// folder that holds language.txt in QUENFOLD_DATA_DIR, for example
//   mkdir -p i18n && : >i18n/language.txt && QUENFOLD_DATA_DIR="$PWD/i18n" ./meshes
// Without one it ends at load with "Fatal Error: GettextWrapper: unable to read language
// settings."
#include <quenfold/mesh_generator.h>

#include <cstdio>
#include <exception>

int main() {
  MeshGenerator::ConoidInfo cone;
  cone.hasPositions = cone.hasNormals = cone.hasTexCoords = true;
  cone.bottomRadius = 1.0f;
  cone.topRadius = 0.5f;
  cone.bottomY = 0.0f;
  cone.topY = 2.0f;
  cone.slices = 16;
  MeshGenerator::Output mesh;
  MeshGenerator::GenerateConoid(cone, mesh);
  std::printf("conoid: %d vertices of %d floats, %zu triangles\n", mesh.vertexRanges.back(),
              mesh.vertexSize, mesh.indices.size() / 3);
  const float* v = &mesh.vertices[mesh.vertexRanges[1] * mesh.vertexSize];  // first side vertex
  std::printf("side: position (%g, %g, %g), normal (%g, %g, %g), uv (%g, %g)\n",
              v[mesh.positionOffset], v[mesh.positionOffset + 1], v[mesh.positionOffset + 2],
              v[mesh.normalOffset], v[mesh.normalOffset + 1], v[mesh.normalOffset + 2],
              v[mesh.texCoordOffset], v[mesh.texCoordOffset + 1]);

  MeshGenerator::BoxInfo box;  // 8 shared corners: the box generator writes positions only
  box.hasPositions = true;
  box.x1 = -1.0f, box.x2 = 1.0f, box.y1 = 0.0f, box.y2 = 1.0f, box.z1 = -1.0f, box.z2 = 1.0f;
  MeshGenerator::GenerateBox(box, mesh);
  std::printf("box: %d vertices, %zu triangles\n", mesh.vertexRanges.back(),
              mesh.indices.size() / 3);

  try {
    cone.slices = 2;
    MeshGenerator::GenerateConoid(cone, mesh);
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());  // MeshGenerator::GenerateConoid: invalid creation info
    return 0;
  }
  return 1;
}
