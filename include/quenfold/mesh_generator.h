// Procedural meshes: boxes and conoids (cylinders, cones and frustums about
// the y axis) as indexed triangle lists, written into a record the caller
// owns.
//
// Every generator takes a creation record that starts with four vertex
// format flags. A vertex is a run of floats holding the requested
// components packed without gaps in the fixed order position (3 floats),
// normal (3), texture coordinate (2), tangent (3), binormal (3); the last
// two come together with `hasTangents`. With all four flags set the offsets
// are 0, 3, 6, 8 and 11 and a vertex is 14 floats.
//
// Failures are thrown as an object whose type derives from std::exception
// and whose what() is a fixed English text beginning with the name of the
// routine that failed; there is no exception class of this family to catch
// by name, so catch std::exception:
//   "MeshGenerator::InitialiseOutput: zero primitive count"
//   "MeshGenerator::InitialiseOutput: zero vertex size"   (no flag set)
//   "MeshGenerator::GenerateConoid: invalid creation info"
// A failed allocation propagates as std::bad_alloc.
//
// The generators keep no state: calls on different Output records may run
// at the same time on any threads; one record must not be used by two calls
// at once.
//
// Results are bit for bit the same on every platform the library is built
// for: all values are single-precision, computed step by step with every
// sum and product rounded to float, and the trigonometry is done in double
// precision on float arguments and rounded back.
#ifndef QUENFOLD_MESH_GENERATOR_H
#define QUENFOLD_MESH_GENERATOR_H

#include <quenfold/export.h>

#include <cstdint>
#include <vector>

namespace MeshGenerator {

// The mesh a generator produced. The caller owns it and may reuse it for
// any number of calls: each call resizes the buffers to the new mesh without
// clearing them, so a record that already has the capacity is refilled
// without allocating, and slots the new mesh does not write keep whatever
// they held (zero in a fresh record).
//
// The offsets of components that the last call did not request are not
// written and keep their old values: read the output by the flags of the
// creation record you passed. A new record starts with every integer field
// at 0.
struct Output {
  // Interleaved vertex data: vertex k is the floats
  // [k * vertexSize, (k + 1) * vertexSize).
  std::vector<float> vertices;
  // Triangle list: three vertex numbers per triangle.
  std::vector<std::uint16_t> indices;
  std::int32_t vertexSize = 0;  // floats per vertex
  std::int32_t positionOffset = 0;
  std::int32_t normalOffset = 0;
  std::int32_t texCoordOffset = 0;
  std::int32_t tangentOffset = 0;
  std::int32_t binormalOffset = 0;
  // subsetCount + 1 ascending vertex numbers, first 0, last the vertex
  // count: subset k uses vertices [vertexRanges[k], vertexRanges[k + 1]).
  std::vector<std::int32_t> vertexRanges;
  // subsetCount + 1 ascending positions in `indices`, first 0, last the
  // index count: subset k's triangles are indices
  // [indexRanges[k], indexRanges[k + 1]).
  std::vector<std::int32_t> indexRanges;
  std::int32_t subsetCount = 0;
};

// An axis-aligned box. The two bounds of an axis may come in either order;
// equal bounds give a flat box with the same 8 vertices and 36 indices.
struct BoxInfo {
  bool hasPositions = false;
  bool hasNormals = false;
  bool hasTexCoords = false;
  bool hasTangents = false;
  float x1 = 0.0f;
  float x2 = 0.0f;
  float y1 = 0.0f;
  float y2 = 0.0f;
  float z1 = 0.0f;
  float z2 = 0.0f;
};

// A closed solid of revolution about the y axis whose side runs straight
// from a bottom circle to a top circle. The bottom ring's cap faces -y and
// the top ring's +y; neither the order of the heights nor the sign of the
// radii is checked, and the triangles face outwards when bottomY < topY and
// both radii are positive.
struct ConoidInfo {
  bool hasPositions = false;
  bool hasNormals = false;
  bool hasTexCoords = false;
  bool hasTangents = false;
  float bottomRadius = 0.0f;
  float topRadius = 0.0f;
  float bottomY = 0.0f;
  float topY = 0.0f;
  // Length along y that one unit of the side's v coordinate spans; v is
  // y / textureHeight, so 0 gives the IEEE results (infinite or NaN).
  float textureHeight = 1.0f;
  // Segments around the axis: 3 to 16383, the most whose 4n + 2 vertices
  // the 16-bit indices can number.
  std::uint32_t slices = 0;
};

// Builds the box as 8 corner vertices and 12 triangles in one subset
// (vertexRanges 0, 8; indexRanges 0, 36).
//
// Corners, with lo/hi the smaller/larger bound of each axis:
//   0 (hi,lo,lo)  1 (lo,lo,lo)  2 (lo,lo,hi)  3 (hi,lo,hi)
//   4 (hi,hi,lo)  5 (lo,hi,lo)  6 (lo,hi,hi)  7 (hi,hi,hi)
// Triangles, two per face, faces in the order -y, +y, -z, -x, +z, +x:
//   (0,2,1) (0,3,2)  (4,5,6) (4,6,7)  (0,1,5) (0,5,4)
//   (1,2,6) (1,6,5)  (2,3,7) (2,7,6)  (3,0,4) (3,4,7)
// Every triangle turns counter-clockwise seen from outside (the cross
// product of its second and third corners less its first points out of the
// box), the same winding as the conoid's, and every edge is shared by
// exactly two triangles: the box is closed.
//
// Only positions are written. Other requested components get their room in
// each vertex and keep what the resize left there (zero in a fresh record,
// the old values in a reused one). Without `hasPositions` no vertex float
// is written at all, as the position has no place in the vertex; the
// buffers, indices and subset are still set, so the mesh's topology is
// there for a caller that supplies its own vertex data.
//
// Throws the zero-vertex-size failure if no flag is set (vertexSize then
// reads 0, nothing else changes).
QUENFOLD_API void GenerateBox(const BoxInfo& info, Output& output);

// Builds the conoid for n = info.slices: 4n + 2 vertices and 4n - 4
// triangles in two subsets, the caps (vertices [0, 2n), indices
// [0, 6n - 12)) and the side (vertices [2n, 4n + 2), indices
// [6n - 12, 12n - 12)).
//
// Vertices: the bottom cap ring [0, n), the top cap ring [n, 2n), the
// bottom side ring [2n, 3n] and the top side ring [3n + 1, 4n + 1]. Slice i
// lies at the angle i * (float(2 pi) / n) from +x towards +z; a side ring
// repeats slice 0 at slice n, where u is 1. Caps and side share no vertex,
// so each carries its own normal.
//   cap:  position (r cos, y, r sin), normal (0, f, 0) with f -1 for the
//         bottom and +1 for the top, texture ((cos + 1) / 2, (sin + 1) / 2),
//         tangent (1, 0, 0), binormal (0, 0, -f);
//   side: position as the cap, normal (cos, k, sin) / sqrt(k k + 1) with
//         k = cos(atan2(topY - bottomY, bottomRadius - topRadius)), the
//         sine of the side's angle to the axis, positive where the side
//         narrows upwards; texture (i / n, y / textureHeight), tangent
//         (sin, 0, -cos), binormal normal x tangent. When `hasTangents` is
//         set without `hasNormals` the binormal is still the cross product
//         with the normal the vertex would have held, so it does not depend
//         on the flags.
//         This normal is the surface's own for a cylinder and close to it
//         for a gentle taper, but leans less than the surface where the
//         side is steep: a cone of height 1 on a unit circle gets
//         (sqrt(2/3), sqrt(1/3), 0) at slice 0, where the surface normal is
//         (sqrt(1/2), sqrt(1/2), 0). Meshes shaded from these normals
//         depend on this, so it is kept.
// Every requested component of every vertex is written.
//
// Triangles: each cap a fan from its ring's first vertex, bottom
// (0, j+1, j+2) and top (n, n+j+2, n+j+1) for j in [0, n - 3]; then for
// each slice a, with b = 2n and t = 3n + 1, (b+a, t+a, b+a+1) and
// (t+a+1, b+a+1, t+a). They turn counter-clockwise seen from outside.
//
// Throws the invalid-creation-info failure, leaving the output unchanged,
// if slices is below 3 or above 16383 (larger meshes cannot be numbered by
// 16-bit indices, so they are refused rather than given a wrong index
// list); throws the zero-vertex-size failure if no flag is set.
QUENFOLD_API void GenerateConoid(const ConoidInfo& info, Output& output);

}  // namespace MeshGenerator

#endif  // QUENFOLD_MESH_GENERATOR_H
