// Shared by the mesh generators: sizing of an Output record and the
// exception they throw.
#ifndef QUENFOLD_MESH_OUTPUT_H
#define QUENFOLD_MESH_OUTPUT_H

#include <quenfold/mesh_generator.h>

#include <cstdint>
#include <exception>

namespace quenfold::mesh {

// The one exception type of the generators, caught by callers as
// std::exception. It carries a string literal, so throwing and copying it
// never allocates.
class MeshError final : public std::exception {
 public:
  explicit MeshError(const char* text) noexcept : text_(text) {}
  const char* what() const noexcept override { return text_; }

 private:
  const char* text_;
};

// Kept out of line so that the generators' hot paths stay small.
[[noreturn]] void throwMeshError(const char* text);

// Lays out the vertex format of the four flags in `output`, sizes its
// buffers for vertexCount vertices and triangleCount triangles, and sets one
// subset spanning the whole mesh. The buffers are resized, not cleared: the
// generators rely on this to refill a reused record without allocating.
//
// Throws "zero primitive count" with the output untouched if either count is
// 0, and "zero vertex size" with only vertexSize set (to 0) if no flag is
// set. The counts must be small enough for the index ranges to hold three
// times the triangle count; the generators keep well below that.
void InitialiseOutput(MeshGenerator::Output& output, bool hasPositions, bool hasNormals,
                      bool hasTexCoords, bool hasTangents, std::uint32_t vertexCount,
                      std::uint32_t triangleCount);

}  // namespace quenfold::mesh

#endif  // QUENFOLD_MESH_OUTPUT_H
