/*
 * Prepares a mesh record for the generators: the attribute flags become an interleaved vertex
 * layout measured in floats, the vertex and index buffers are resized to match, and the ranges
 * describe one subset, which a generator with more parts, such as GenerateConoid, then overwrites.
 */
#include "mesh/output.h"

#include <cstddef>

namespace quenfold::mesh {

void throwMeshError(const char* text) { throw MeshError(text); }

void InitialiseOutput(MeshGenerator::Output& output, bool hasPositions, bool hasNormals,
                      bool hasTexCoords, bool hasTangents, std::uint32_t vertexCount,
                      std::uint32_t triangleCount) {
  if (vertexCount == 0 || triangleCount == 0)
    throwMeshError("MeshGenerator::InitialiseOutput: zero primitive count");

  // Offsets count floats, not bytes. With positions and texture coordinates alone, positions start
  // at 0, texture coordinates at 3, and the vertex size is 5. The offset of an absent attribute
  // keeps its previous value.
  std::int32_t offset = 0;
  if (hasPositions) {
    output.positionOffset = offset;
    offset += 3;
  }
  if (hasNormals) {
    output.normalOffset = offset;
    offset += 3;
  }
  if (hasTexCoords) {
    output.texCoordOffset = offset;
    offset += 2;
  }
  if (hasTangents) {
    output.tangentOffset = offset;
    offset += 3;
    output.binormalOffset = offset;
    offset += 3;
  }
  output.vertexSize = offset;
  if (offset == 0) throwMeshError("MeshGenerator::InitialiseOutput: zero vertex size");

  output.vertices.resize(std::size_t{vertexCount} * static_cast<std::size_t>(offset));
  output.indices.resize(std::size_t{triangleCount} * 3);

  // resize + assignment rather than assign({...}): no initializer list to
  // build, and no allocation once the vectors have grown to three entries.
  output.vertexRanges.resize(2);
  output.vertexRanges[0] = 0;
  output.vertexRanges[1] = static_cast<std::int32_t>(vertexCount);
  output.indexRanges.resize(2);
  output.indexRanges[0] = 0;
  output.indexRanges[1] = static_cast<std::int32_t>(triangleCount * 3);
  output.subsetCount = 1;
}

}  // namespace quenfold::mesh
