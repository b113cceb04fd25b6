// The meshes family: MeshGenerator's box and conoid written as Wavefront
// .obj files, each with a preview script that shades it from its normals and
// lays its triangles out in texture space.
#include "tools/quenfold-demo/demo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace demo {

namespace {

struct Vec3 {
  double x, y, z;
};
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 normalised(Vec3 a) {
  double l = std::sqrt(dot(a, a));
  return l > 0 ? Vec3{a.x / l, a.y / l, a.z / l} : a;
}

// A triangle mesh as a Wavefront file sees it: each corner names a
// position, a texture coordinate and a normal.
struct ObjMesh {
  std::vector<Vec3> positions, normals;
  std::vector<std::pair<double, double>> uvs;
  struct Corner {
    int p, t, n;
  };
  struct Triangle {
    Corner c[3];
    int group;
  };
  std::vector<Triangle> triangles;
  std::vector<std::string> groups;
};

std::string objText(const ObjMesh& m, const std::string& comment) {
  std::string s = comment;
  for (const Vec3& p : m.positions) s += format("v %.6f %.6f %.6f\n", p.x, p.y, p.z);
  for (const auto& t : m.uvs) s += format("vt %.6f %.6f\n", t.first, t.second);
  for (const Vec3& n : m.normals) s += format("vn %.6f %.6f %.6f\n", n.x, n.y, n.z);
  int group = -1;
  for (const ObjMesh::Triangle& t : m.triangles) {
    if (t.group != group) {
      group = t.group;
      s += "g " + m.groups[group] + "\n";
    }
    s += "f";
    for (const ObjMesh::Corner& c : t.c) s += format(" %d/%d/%d", c.p + 1, c.t + 1, c.n + 1);
    s += "\n";
  }
  return s;
}

// A gnuplot script that draws the mesh twice: on the left shaded from its
// own normals (a light from the upper left, one flat colour per triangle
// from the mean of its corners' normals), on the right its triangles laid
// out in texture space. Only triangles whose winding faces the viewer are
// drawn, so a triangle wound the wrong way shows as a hole.
std::string previewScript(const ObjMesh& m, const std::string& name, const std::string& title,
                          const char* const colours[]) {
  const Vec3 light = normalised({-0.5, 0.8, 0.6});
  // gnuplot's "set view 62, 35" looks from this direction; mesh y is up
  // and becomes gnuplot's z: (x, y, z) -> (x, -z, y).
  const double rx = 62 * kPi / 180, rz = 35 * kPi / 180;
  const Vec3 eye{std::sin(rx) * std::sin(rz), std::cos(rx), std::sin(rx) * std::cos(rz)};
  Vec3 lo = m.positions.front(), hi = lo;
  for (const Vec3& p : m.positions) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  const Vec3 mid{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
  const double r = 0.55 * std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  std::string objects;
  std::string uvLines[2];
  int k = 1;
  for (const ObjMesh::Triangle& t : m.triangles) {
    const int group = std::min(t.group, 1);
    for (int i = 0; i <= 3; ++i) {
      const auto& uv = m.uvs[t.c[i % 3].t];
      uvLines[group] += format("%.5f %.5f\n", uv.first, uv.second);
    }
    uvLines[group] += "\n";
    const Vec3 &a = m.positions[t.c[0].p], &b = m.positions[t.c[1].p], &c = m.positions[t.c[2].p];
    if (dot(cross(b - a, c - a), eye) <= 0) continue;
    Vec3 n = normalised(m.normals[t.c[0].n] + m.normals[t.c[1].n] + m.normals[t.c[2].n]);
    double shade = 0.3 + 0.7 * std::max(0.0, dot(n, light));
    unsigned rgb = 0;
    unsigned base = static_cast<unsigned>(std::strtoul(colours[group] + 1, nullptr, 16));
    for (int ch = 2; ch >= 0; --ch) {
      unsigned v = (base >> (8 * ch)) & 0xff;
      rgb = (rgb << 8) | static_cast<unsigned>(std::lround(v * shade));
    }
    std::string from;
    for (int i = 0; i <= 3; ++i) {
      const Vec3& p = m.positions[t.c[i % 3].p];
      from += format("%s%.5f,%.5f,%.5f", i ? " to " : "from ", p.x, -p.z, p.y);
    }
    objects += format("set object %d polygon %s fc rgb '#%06x' fs solid 1.0 depthorder\n", k++,
                      from.c_str(), rgb);
  }
  writeFile("plot/" + name + "-uv.dat", uvLines[0] + "\n\n" + uvLines[1]);
  std::string s =
      std::string(kPlotHead) + "set output '" + name + ".png'\n" +
      "set multiplot layout 1,2 title '" + title + "'\n" +
      format("set title \"shaded from the mesh normals\\n(%d of %zu triangles face the viewer)\"\n",
             k - 1, m.triangles.size()) +
      "unset border\nunset tics\nunset key\nset view 62,35,1.45\nset view equal xyz\n" +
      "set pm3d depthorder border lc rgb '#202020' lw 0.5\n" +
      format("set xrange [%g:%g]\nset yrange [%g:%g]\nset zrange [%g:%g]\n", mid.x - r, mid.x + r,
             -mid.z - r, -mid.z + r, mid.y - r, mid.y + r) +
      objects + "splot NaN\n" + "unset object\nset border\nset tics\nset key outside bottom\n" +
      "set title 'texture coordinates of the triangles'\nset size ratio -1\n" +
      "set xlabel 'u'\nset ylabel 'v'\nset grid\nset xrange [-0.05:1.05]\nset yrange "
      "[-0.05:1.05]\n" +
      "plot 'plot/" + name + "-uv.dat' index 0 with lines lc rgb '" + colours[0] + "' title '" +
      m.groups[0] + "'";
  if (m.groups.size() > 1) {
    s += std::string(", '' index 1 with lines lw 0.6 lc rgb '") + colours[1] + "' title '" +
         m.groups[1] + "'";
  }
  return s + "\nunset multiplot\n";
}

}  // namespace

void meshes() {
  std::printf("\nMesh generation\n");
  MeshGenerator::Output out;

  // The box generator writes positions only. Its file gets a normal per face
  // from the winding of the face's triangles and texture coordinates from
  // the face's plane, so that it shades and textures in any viewer.
  MeshGenerator::BoxInfo box;
  box.hasPositions = true;
  box.x1 = -1.0f, box.x2 = 1.0f, box.y1 = 0.0f, box.y2 = 1.0f, box.z1 = -0.7f, box.z2 = 0.7f;
  MeshGenerator::GenerateBox(box, out);
  ObjMesh b;
  b.groups = {"box"};
  const int vertices = out.vertexRanges.back();
  for (int v = 0; v < vertices; ++v) {
    const float* p =
        &out.vertices[static_cast<std::size_t>(v * out.vertexSize + out.positionOffset)];
    b.positions.push_back({p[0], p[1], p[2]});
  }
  std::map<std::pair<double, double>, int> uvIndex;
  std::map<std::tuple<double, double, double>, int> normalIndex;
  for (std::size_t i = 0; i + 2 < out.indices.size(); i += 3) {
    int idx[3] = {out.indices[i], out.indices[i + 1], out.indices[i + 2]};
    Vec3 n = normalised(cross(b.positions[idx[1]] - b.positions[idx[0]],
                              b.positions[idx[2]] - b.positions[idx[0]]));
    auto key = std::make_tuple(std::round(n.x), std::round(n.y), std::round(n.z));
    auto found = normalIndex.find(key);
    if (found == normalIndex.end()) {
      found = normalIndex.emplace(key, static_cast<int>(b.normals.size())).first;
      b.normals.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key)});
    }
    ObjMesh::Triangle t{};
    t.group = 0;
    for (int c = 0; c < 3; ++c) {
      const Vec3& p = b.positions[idx[c]];
      double u01[3] = {(p.x - box.x1) / (box.x2 - box.x1), (p.y - box.y1) / (box.y2 - box.y1),
                       (p.z - box.z1) / (box.z2 - box.z1)};
      // The two axes in the face's plane give u and v.
      std::pair<double, double> uv = std::fabs(n.x) > 0.5   ? std::make_pair(u01[2], u01[1])
                                     : std::fabs(n.y) > 0.5 ? std::make_pair(u01[0], u01[2])
                                                            : std::make_pair(u01[0], u01[1]);
      auto u = uvIndex.find(uv);
      if (u == uvIndex.end()) {
        u = uvIndex.emplace(uv, static_cast<int>(b.uvs.size())).first;
        b.uvs.push_back(uv);
      }
      t.c[c] = {idx[c], u->second, found->second};
    }
    b.triangles.push_back(t);
  }
  writeFile("box.obj",
            objText(b, format("# MeshGenerator::GenerateBox: %d vertices, %zu triangles\n"
                              "# (normals and texture coordinates derived per face)\n",
                              vertices, out.indices.size() / 3)));
  std::printf("  box: %d vertices, %zu triangles -> box.obj\n", vertices, out.indices.size() / 3);
  const char* const boxColours[] = {"#d9a441"};
  writeFile("plot/box.gp",
            previewScript(b, "box", "MeshGenerator::GenerateBox: 2 x 1 x 1.4 box, 12 triangles",
                          boxColours));
  draw("box");

  // The conoid: a frustum of 32 slices with the generator's own normals and
  // texture coordinates.
  MeshGenerator::ConoidInfo cone;
  cone.hasPositions = cone.hasNormals = cone.hasTexCoords = true;
  cone.bottomRadius = 1.0f, cone.topRadius = 0.45f, cone.bottomY = 0.0f, cone.topY = 1.5f;
  cone.textureHeight = 1.5f;
  cone.slices = 32;
  MeshGenerator::GenerateConoid(cone, out);
  ObjMesh c;
  c.groups = {"caps", "side"};
  const int cv = out.vertexRanges.back();
  for (int v = 0; v < cv; ++v) {
    const float* f = &out.vertices[static_cast<std::size_t>(v * out.vertexSize)];
    c.positions.push_back(
        {f[out.positionOffset], f[out.positionOffset + 1], f[out.positionOffset + 2]});
    c.normals.push_back({f[out.normalOffset], f[out.normalOffset + 1], f[out.normalOffset + 2]});
    c.uvs.push_back({f[out.texCoordOffset], f[out.texCoordOffset + 1]});
  }
  for (int subset = 0; subset < out.subsetCount; ++subset) {
    for (int i = out.indexRanges[subset]; i + 2 < out.indexRanges[subset + 1]; i += 3) {
      ObjMesh::Triangle t{};
      t.group = subset;
      for (int k = 0; k < 3; ++k) {
        int v = out.indices[static_cast<std::size_t>(i + k)];
        t.c[k] = {v, v, v};
      }
      c.triangles.push_back(t);
    }
  }
  writeFile(
      "conoid.obj",
      objText(c, format("# MeshGenerator::GenerateConoid: %u slices, %d vertices, %zu triangles\n",
                        cone.slices, cv, out.indices.size() / 3)));
  std::printf("  conoid: %u slices, %d vertices, %zu triangles in %d subsets -> conoid.obj\n",
              cone.slices, cv, out.indices.size() / 3, out.subsetCount);
  const char* const coneColours[] = {"#c0504d", "#4f81bd"};
  writeFile(
      "plot/conoid.gp",
      previewScript(c, "conoid", "MeshGenerator::GenerateConoid: frustum, 32 slices, 124 triangles",
                    coneColours));
  draw("conoid");
}

}  // namespace demo
