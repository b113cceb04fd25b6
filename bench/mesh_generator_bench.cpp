// Mesh generation against the least the same work can cost: clearing an
// output of the same size and one double-precision sine and cosine per
// slice (every ring of a slice shares its angle). Our output record is
// reused, as a caller refilling a mesh each frame would, so no case
// allocates.
#include <benchmark/benchmark.h>
#include <quenfold/mesh_generator.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Times refilling a conoid and a box mesh, each beside a limit case that does only the unavoidable
// work. Our cases generate once before the loop, which sizes the output, so the timed calls write
// into storage that is already there. An initializer registers the cases before main, the conoid
// at 64 and 5000 slices.
constexpr std::size_t kVertexSize = 14;  // all four components

MeshGenerator::ConoidInfo Frustum(std::uint32_t slices) {
  return {true, true, true, true, 1.0f, 0.5f, 0.0f, 2.0f, 1.0f, slices};
}

void ConoidOurs(benchmark::State& state, std::uint32_t slices) {
  MeshGenerator::Output out;
  MeshGenerator::GenerateConoid(Frustum(slices), out);
  // Kept to compare after the loop: a changed address means a call reallocated, and the figure
  // would then include allocation.
  const float* buffer = out.vertices.data();
  for (auto _ : state) {
    MeshGenerator::GenerateConoid(Frustum(slices), out);
    benchmark::DoNotOptimize(out.vertices.data());
    benchmark::ClobberMemory();
  }
  if (out.vertices.data() != buffer) state.SkipWithError("the output was reallocated");
}

void ConoidLimit(benchmark::State& state, std::uint32_t slices) {
  // For 64 slices this is 258 vertices of 14 floats and 756 indices; for 5000 it is 20,002
  // vertices, still within 16-bit indices. slices must be at least 1, as 12 * 0 - 12 would wrap to
  // a huge size.
  std::vector<float> vertices((4 * std::size_t{slices} + 2) * kVertexSize);
  std::vector<std::uint16_t> indices(12 * std::size_t{slices} - 12);
  const float step = 6.2831855f / static_cast<float>(slices);
  for (auto _ : state) {
    std::memset(vertices.data(), 0, vertices.size() * sizeof(float));
    std::memset(indices.data(), 0, indices.size() * sizeof(std::uint16_t));
    // Without these the compiler could drop the clearing, as nothing else reads the buffers.
    benchmark::DoNotOptimize(vertices.data());
    benchmark::DoNotOptimize(indices.data());
    benchmark::ClobberMemory();
    for (std::uint32_t i = 0; i < slices; ++i) {
      // The product is rounded as a float and only then widened: slice 16 of 64 gives about
      // 1.5707964, a quarter turn.
      const double angle = static_cast<float>(i) * step;
      double c = std::cos(angle), s = std::sin(angle);
      benchmark::DoNotOptimize(c);
      benchmark::DoNotOptimize(s);
    }
  }
}

void BoxOurs(benchmark::State& state) {
  const MeshGenerator::BoxInfo box{true, true, true, true, -1.0f, 1.0f, -2.0f, 2.0f, -3.0f, 3.0f};
  MeshGenerator::Output out;
  MeshGenerator::GenerateBox(box, out);
  for (auto _ : state) {
    MeshGenerator::GenerateBox(box, out);
    benchmark::DoNotOptimize(out.vertices.data());
    benchmark::ClobberMemory();
  }
}

void BoxLimit(benchmark::State& state) {
  // 8 vertices of 14 floats make 112 floats; the 36 indices are enough for 12 triangles.
  std::vector<float> vertices(8 * kVertexSize);
  std::vector<std::uint16_t> indices(36);
  for (auto _ : state) {
    std::memset(vertices.data(), 0, vertices.size() * sizeof(float));
    std::memset(indices.data(), 0, indices.size() * sizeof(std::uint16_t));
    benchmark::DoNotOptimize(vertices.data());
    benchmark::DoNotOptimize(indices.data());
    benchmark::ClobberMemory();
  }
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("Conoid_64/quenfold", ConoidOurs, 64u);
  benchmark::RegisterBenchmark("Conoid_64/limit", ConoidLimit, 64u);
  benchmark::RegisterBenchmark("Conoid_5000/quenfold", ConoidOurs, 5000u);
  benchmark::RegisterBenchmark("Conoid_5000/limit", ConoidLimit, 5000u);
  benchmark::RegisterBenchmark("Box/quenfold", BoxOurs);
  benchmark::RegisterBenchmark("Box/limit", BoxLimit);
  return true;
}();

}  // namespace
