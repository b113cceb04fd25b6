// quenfold-demo: every family of the library at work, with pictures.
//
// Runs in a working folder whose ../../data/i18n/ holds language.txt,
// associations.txt and the message catalogues (prepare-and-run.sh makes
// it). Writes its files into the working folder: the .obj meshes, stats.csv,
// metrics.prom, the pictures (drawn by gnuplot from the scripts and tables it
// writes into plot/), and two text samples in the ANSI and OEM code pages; a
// Prometheus server it starts keeps its files in prometheus/. Ends with a
// report that names every file it wrote.
//
//   quenfold-demo                the whole demo
//   quenfold-demo --translate    only the translations, in the language of
//                                language.txt (the demo runs itself so for
//                                its second language)
#include <quenfold/quenfold.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

// ---------------------------------------------------------------- helpers

#if defined(__MINGW32__)
__attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, again);
  va_end(again);
  return s;
}

// Files the demo wrote, in the order written, for the closing report.
std::vector<std::string> written;

void noteWritten(const std::string& path) {
  if (std::find(written.begin(), written.end(), path) == written.end()) written.push_back(path);
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::printf("  could not write %s\n", path.c_str());
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  if (ok) noteWritten(path);
  return ok;
}

// Runs a shell command after flushing what the demo printed, so that the
// command's output lands in its place.
int runCommand(const std::string& command) {
  std::fflush(stdout);
  return std::system(command.c_str());
}

bool commandExists(const std::string& probe) {
  return runCommand(probe + " >" + kNullDevice + " 2>&1") == 0;
}

std::string quoteForShell(const std::string& s) {
#ifdef _WIN32
  return "\"" + s + "\"";
#else
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
#endif
}

std::string hex(const std::string& bytes, const char* separator = "") {
  std::string s;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += separator;
    s += format("%02x", static_cast<unsigned char>(bytes[i]));
  }
  return s;
}

bool haveGnuplot = false;

// Draws plot/<name>.gp with gnuplot; the script writes <name>.png.
void draw(const std::string& name) {
  const std::string picture = name + ".png";
  if (!haveGnuplot) {
    std::printf("  (gnuplot is not installed: plot/%s.gp is left for later)\n", name.c_str());
    return;
  }
  std::error_code ec;
  std::filesystem::remove(picture, ec);
  if (runCommand("gnuplot plot/" + name + ".gp") == 0 && std::filesystem::exists(picture)) {
    noteWritten(picture);
    std::printf("  picture: %s\n", picture.c_str());
  } else {
    std::printf("  gnuplot failed on plot/%s.gp\n", name.c_str());
  }
}

const char* kPlotHead = "set terminal pngcairo size 1000,640 font 'DejaVu Sans,11' noenhanced\n";

// ---------------------------------------------------------------- numerics

struct Nodes {
  std::vector<float> xs{0.0f, 1.0f, 2.0f, 3.5f, 4.5f, 6.0f};
  std::vector<float> ys{0.5f, 2.0f, 1.2f, 2.8f, 0.7f, 1.5f};
};

Math::SplineSolver1D demoSpline;  // also evaluated in the frame loop

void splines() {
  std::printf("\nNumerics: cubic splines\n");
  Nodes n;
  struct Curve {
    const char* title;
    Math::SplineSolver1D::ConditionType condition;
    float value;
  };
  const Curve curves[] = {
      {"parabolic ends", Math::SplineSolver1D::Parabolic, 0.0f},
      {"first derivative 0 at both ends", Math::SplineSolver1D::FirstDerivative, 0.0f},
      {"second derivative 0 at both ends (natural)", Math::SplineSolver1D::SecondDerivative, 0.0f},
  };
  Math::SplineSolver1D s[3];
  for (int i = 0; i < 3; ++i) {
    s[i].Init(n.xs, n.ys, curves[i].condition, curves[i].value, curves[i].condition,
              curves[i].value);
  }
  demoSpline = s[2];
  const float a = n.xs.front(), b = n.xs.back();
  std::printf("  %zu nodes from x = %g to %g\n", n.xs.size(), a, b);
  std::printf("  parabolic: y''(%g) = %.4f, y''(%g) = %.4f (constant in the end interval)\n", a,
              s[0].GetSecondDerivative(a), 0.9f, s[0].GetSecondDerivative(0.9f));
  std::printf("  first derivative: y'(%g) = %.4f, y'(%g) = %.4f\n", a, s[1].GetFirstDerivative(a),
              b, s[1].GetFirstDerivative(b));
  std::printf("  natural: y''(%g) = %.4f, y''(%g) = %.4f\n", a, s[2].GetSecondDerivative(a), b,
              s[2].GetSecondDerivative(b));
  std::printf("  at the node x = 3.5 every curve gives %.4f %.4f %.4f (table: %.4f)\n",
              s[0].GetValue(3.5f), s[1].GetValue(3.5f), s[2].GetValue(3.5f), n.ys[3]);

  std::string table = "# x  parabolic  first-derivative  natural\n";
  for (int i = 0; i <= 350; ++i) {
    float x = -0.5f + 0.02f * static_cast<float>(i);
    table +=
        format("%.4f %.6f %.6f %.6f\n", x, s[0].GetValue(x), s[1].GetValue(x), s[2].GetValue(x));
  }
  writeFile("plot/spline1d.dat", table);
  std::string nodes = "# x y\n";
  for (std::size_t i = 0; i < n.xs.size(); ++i) nodes += format("%g %g\n", n.xs[i], n.ys[i]);
  writeFile("plot/spline1d-nodes.dat", nodes);
  writeFile("plot/spline1d.gp",
            std::string(kPlotHead) + "set output 'spline1d.png'\n" +
                format("set object 1 rect from graph 0, graph 0 to first %g, graph 1 "
                       "behind fc rgb '#eeeeee' fs solid noborder\n"
                       "set object 2 rect from first %g, graph 0 to graph 1, graph 1 "
                       "behind fc rgb '#eeeeee' fs solid noborder\n",
                       a, b) +
                "set title 'Math::SplineSolver1D: one table, three end conditions "
                "(grey: extrapolated)'\n"
                "set xlabel 'x'\nset ylabel 'y'\nset key top left opaque\nset grid\n"
                "set xrange [-0.5:6.5]\n"
                "plot 'plot/spline1d.dat' using 1:2 with lines lw 2 title 'parabolic ends', \\\n"
                "     '' using 1:3 with lines lw 2 title \"first derivative 0 at both ends\", \\\n"
                "     '' using 1:4 with lines lw 2 title 'second derivative 0 at both ends "
                "(natural)', \\\n"
                "     'plot/spline1d-nodes.dat' using 1:2 with points pt 7 ps 1.6 lc rgb 'black' "
                "title 'nodes'\n");
  draw("spline1d");

  // A bicubic surface through a 6 x 5 grid.
  std::vector<float> gx{0, 1, 2, 3, 4, 5}, gy{0, 1, 2, 3, 4};
  std::vector<std::vector<float>> gz;
  for (float y : gy) {
    std::vector<float> row;
    for (float x : gx) {
      row.push_back(static_cast<float>(std::sin(1.1 * x) * std::cos(0.9 * y) + 0.15 * y));
    }
    gz.push_back(row);
  }
  Math::SplineSolver2D surface;
  surface.Init(gx, gy, gz);
  float v, dx, dy, dxy;
  surface.GetValues(2.0f, 3.0f, v, dx, dy, dxy);
  std::printf("  bicubic surface on a %zu x %zu grid: z(2, 3) = %.4f (table: %.4f)\n", gx.size(),
              gy.size(), v, gz[3][2]);
  surface.GetValues(2.5f, 1.5f, v, dx, dy, dxy);
  std::printf("  at (2.5, 1.5): z = %.4f, dz/dx = %.4f, dz/dy = %.4f, d2z/dxdy = %.4f\n", v, dx, dy,
              dxy);
  std::string grid = "# x y z\n";
  for (int j = 0; j <= 80; ++j) {
    float y = 0.05f * static_cast<float>(j);
    for (int i = 0; i <= 100; ++i) {
      float x = 0.05f * static_cast<float>(i);
      surface.GetValues(x, y, v, dx, dy, dxy);
      grid += format("%.3f %.3f %.6f\n", x, y, v);
    }
    grid += "\n";
  }
  writeFile("plot/surface.dat", grid);
  std::string gridNodes = "# x y z\n";
  for (std::size_t r = 0; r < gy.size(); ++r)
    for (std::size_t c = 0; c < gx.size(); ++c)
      gridNodes += format("%g %g %.4f\n", gx[c], gy[r], gz[r][c]);
  writeFile("plot/surface-nodes.dat", gridNodes);
  writeFile("plot/surface.gp",
            std::string(kPlotHead) +
                "set output 'surface.png'\n"
                "set title \"Math::SplineSolver2D: bicubic surface through a 6 x 5 grid\\n"
                "height map, contours every 0.2; dots: the grid's nodes and values\" offset 0,1.5\n"
                "set xlabel 'x'\nset ylabel 'y'\nset cblabel 'z'\n"
                "set xrange [0:5]\nset yrange [0:4]\nset size ratio -1\n"
                "set palette defined (0 '#2c4f9e', 0.5 '#f2f2e6', 1 '#b2302a')\n"
                "set contour base\nset cntrparam levels incremental -1.2, 0.2, 1.6\nunset clabel\n"
                "set cbrange [-1.5:1.5]\nset tmargin 4\n"
                "set view map\nunset key\n"
                "splot 'plot/surface.dat' using 1:2:3 with pm3d, \\\n"
                "      '' using 1:2:3 with lines nosurface lc rgb '#303030', \\\n"
                "      'plot/surface-nodes.dat' using 1:2:3 with points pt 7 ps 1.4 lc rgb 'black' "
                "nocontour, \\\n"
                "      '' using 1:2:3:(sprintf('%.2f', $3)) with labels offset 0,1.1 nocontour\n");
  draw("surface");
}

// ---------------------------------------------------------------- meshes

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

// ---------------------------------------------------------------- statistics

// Counters of every kind, as an application places them: objects of static
// storage duration named by string literals.
TimingCounter frameWork("frame work", true);            // whole period, per frame
IntCounter spikeFrames("spike frames");                 // events
TimingCounterPerFrame updateTime("update", false);      // longest interval of each frame
CallCounterPerFrame evaluations("spline evaluations");  // calls per frame
StringPerFrame frameNotes("notes");                     // texts per frame
TimingCounterPerFrame jobTime("loader job", true);      // mean interval of each frame
CallCounterPerFrame jobCount("loader jobs");
TimingCounter loaderBusy("loader busy", false);  // whole period, per interval

// The second thread: "loads" in jobs of 2, 5 or 8 ms (busy-waiting stands
// for the work), in runs of 20 jobs of one length.
class Loader : public Thread {
 public:
  Loader() : Thread("loader") {}
  ManualResetEvent finish;

 protected:
  int run() override {
    for (int job = 0; !finish.wait(0); ++job) {
      {
        TimingGuardPerFrame perFrame(jobTime);
        TimingGuard whole(loaderBusy);
        Thread::delayFor(2 + 3 * ((job / 20) % 3));
      }
      jobCount.inc();
      Thread::sleep(4);
    }
    return 0;
  }
};

struct PerFrameSeries {
  std::vector<std::string> values;  // one per frame, across the reports
};

// The frame loop's exposition on /metrics and in metrics.prom and, where
// prometheus is installed (POSIX), a Prometheus server on loopback scraping
// it every second for the loop's length; stopped when this goes.
class Monitoring {
 public:
  Monitoring() {
    StatisticsExposition::writeTextfile("metrics.prom");
    try {
      port_ = StatisticsExposition::serve("127.0.0.1:0");
      std::printf("  serving the exposition on http://127.0.0.1:%d/metrics and in metrics.prom\n",
                  port_);
    } catch (const std::exception& e) {
      std::printf("  exposition in metrics.prom only (%s)\n", e.what());
    }
#ifndef _WIN32
    if (port_ == 0 || !commandExists("prometheus --version")) return;
    std::error_code ec;
    std::filesystem::remove_all("prometheus", ec);
    std::filesystem::create_directories("prometheus", ec);
    writeFile(
        "prometheus/prometheus.yml",
        format("global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: quenfold-demo\n"
               "    static_configs:\n      - targets: ['127.0.0.1:%d']\n",
               port_));
    // The first free port of ten: a server that is still running after a
    // second has bound its port.
    if (runCommand(
            "for p in $(seq 19090 19099); do prometheus --config.file=prometheus/prometheus.yml "
            "--storage.tsdb.path=prometheus/data --web.listen-address=127.0.0.1:$p "
            ">prometheus/log.txt 2>&1 & pid=$!; sleep 1; if kill -0 $pid 2>/dev/null; then "
            "echo $pid $p >prometheus/pid; exit 0; fi; done; exit 1") != 0) {
      std::printf("  prometheus did not start (prometheus/log.txt)\n");
      return;
    }
    std::vector<char> pid;
    if (readFile("prometheus/pid", pid)) {
      std::sscanf(std::string(pid.begin(), pid.end()).c_str(), "%d %d", &serverPid_, &serverPort_);
    }
    std::printf("  Prometheus scrapes it every second, on http://127.0.0.1:%d\n", serverPort_);
#endif
  }
  Monitoring(const Monitoring&) = delete;
  Monitoring& operator=(const Monitoring&) = delete;
  ~Monitoring() {
    if (serverPid_ > 0) runCommand(format("kill %d; sleep 0.5", serverPid_));
  }

  // A query with the name a reader knows it by.
  struct Query {
    std::string name;
    std::string expr;
  };

  // Prints each query's name and expression, then what the server answers
  // to it, as promtool does.
  void query(const std::vector<Query>& queries) {
    if (serverPort_ == 0) return;
    std::printf("  what Prometheus saw (promtool query instant):\n");
    for (const Query& q : queries) {
      std::printf("    %s: %s\n", q.name.c_str(), q.expr.c_str());
      std::fflush(stdout);
      runCommand(format("promtool query instant http://127.0.0.1:%d %s | sed 's/^/      /'",
                        serverPort_, quoteForShell(q.expr).c_str()));
    }
  }

  bool serving() const { return serverPort_ != 0; }

 private:
  int port_ = 0;
  int serverPid_ = 0;
  int serverPort_ = 0;
};

void statistics() {
  std::printf(
      "\nRuntime statistics: a frame loop of 11 s on two threads (stats.csv: a report every 5 "
      "s)\n");
  std::fflush(stdout);
  Statistics& stats = Statistics::getInstance();
  Monitoring monitoring;
  Loader loader;
  stats.start();
  loader.start();
  const long long begin = HighPerfCounter::tick();
  const long long end = HighPerfCounter::addMilliseconds(begin, 11000);
  long long next = begin;
  int frame = 0;
  volatile float sink = 0;  // keeps the evaluations
  while (HighPerfCounter::tick() < end) {
    {
      TimingGuard whole(frameWork);
      const bool spike = frame % 70 == 50;
      {
        TimingGuardPerFrame update(updateTime);
        Thread::delayFor(6 + static_cast<int>(std::lround(4.0 * std::sin(2 * kPi * frame / 120))) +
                         (spike ? 9 : 0));
      }
      const int calls = 300 + static_cast<int>(200 * std::sin(2 * kPi * frame / 170));
      for (int i = 0; i < calls; ++i) {
        sink = sink + demoSpline.GetValue(6.0f * static_cast<float>(i) / static_cast<float>(calls));
        evaluations.inc();
      }
      if (spike) {
        spikeFrames.inc();
        frameNotes.set("spike");
      }
    }
    stats.nextFrame();
    ++frame;
    next = HighPerfCounter::addMilliseconds(next, 25);
    int left = HighPerfCounter::milliseconds(next - HighPerfCounter::tick());
    if (left > 0) Thread::sleep(left);
  }
  loader.finish.set();
  loader.join(-1);
  stats.stop();
  const int ms = HighPerfCounter::milliseconds(HighPerfCounter::tick() - begin);
  std::printf("  %d frames in %d ms\n", frame, ms);
  // The last report is scraped within a second.
  if (monitoring.serving()) Thread::sleep(1500);

  // Read back what the service wrote: per-frame lines are
  // "name;max;v0;v1;...;", the others "name: ...".
  std::vector<char> bytes;
  if (!readFile("stats.csv", bytes)) {
    std::printf("  stats.csv is missing\n");
    return;
  }
  noteWritten("stats.csv");
  const std::string text(bytes.begin(), bytes.end());
  std::map<std::string, PerFrameSeries> series;
  std::vector<int> reportFrames;
  int reports = 0, framesSoFar = 0, slotsThisReport = 0;
  long long spikeTotal = 0;
  double workMs = 0;
  std::size_t pos = 0;
  int separators = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? text.size() : eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == ";") {
      if (++separators == 2) {
        ++reports;
        framesSoFar += slotsThisReport;
        reportFrames.push_back(framesSoFar);
        slotsThisReport = separators = 0;
      }
      continue;
    }
    separators = 0;
    std::size_t semi = line.find(';');
    if (semi == std::string::npos || line.find(": ") < semi) {
      std::printf("  report %d: %s\n", reports + 1, line.c_str());
      if (line.rfind("spike frames: ", 0) == 0) spikeTotal += std::atoll(line.c_str() + 14);
      if (line.rfind("frame work: ", 0) == 0) workMs += std::atof(line.c_str() + 12);
      continue;
    }
    std::vector<std::string> fields;
    for (std::size_t p = semi + 1; p < line.size();) {
      std::size_t q = line.find(';', p);
      if (q == std::string::npos) q = line.size();
      fields.push_back(line.substr(p, q - p));
      p = q + 1;
    }
    // fields[0] is the maximum (or "-"); the slots follow.
    PerFrameSeries& s = series[line.substr(0, semi)];
    s.values.resize(static_cast<std::size_t>(framesSoFar));
    s.values.insert(s.values.end(), fields.begin() + (fields.empty() ? 0 : 1), fields.end());
    slotsThisReport = std::max(slotsThisReport, static_cast<int>(fields.size()) - 1);
  }
  std::printf("  stats.csv holds %d reports (%s frames)\n", reports,
              reportFrames.empty()       ? "no"
              : reportFrames.size() == 1 ? std::to_string(reportFrames[0]).c_str()
                                         : (std::to_string(reportFrames[0]) + " + " +
                                            std::to_string(reportFrames.back() - reportFrames[0]))
                                               .c_str());
  if (frame > framesSoFar) {
    std::printf("  the last %d frames followed the second report; stop() writes none\n",
                frame - framesSoFar);
  }
  noteWritten("metrics.prom");
  long long evaluationTotal = 0;
  for (const std::string& v : series["spline evaluations"].values)
    evaluationTotal += std::atoll(v.c_str());
  monitoring.query(
      {{"spike frames, counted", "quenfold_events_total{counter=\"spike frames\"}"},
       {"frame work, seconds in all", "quenfold_timing_seconds_total{counter=\"frame work\"}"},
       {"spline evaluations, in all", "quenfold_frame_calls_sum{counter=\"spline evaluations\"}"},
       {"frame time p95 of \"update\" over 30 s, in milliseconds",
        "1000 * histogram_quantile(0.95, "
        "rate(quenfold_frame_time_seconds_bucket{counter=\"update\"}[30s]))"}});
  std::printf(
      "  what stats.csv holds: spike frames %lld, frame work %.0f ms, spline evaluations %lld\n",
      spikeTotal, workMs, evaluationTotal);
  if (reports == 0) return;

  const char* columns[] = {"update", "loader job", "spline evaluations", "loader jobs", "notes"};
  std::string table = "# frame  update_ms  loader_job_ms  spline_evaluations  loader_jobs  spike\n";
  for (int f = 0; f < framesSoFar; ++f) {
    table += std::to_string(f);
    for (const char* name : columns) {
      const std::vector<std::string>& v = series[name].values;
      const std::string* cell =
          static_cast<std::size_t>(f) < v.size() ? &v[static_cast<std::size_t>(f)] : nullptr;
      if (std::strcmp(name, "notes") == 0) {
        table += cell && cell->find("spike") != std::string::npos ? " 1" : " 0";
      } else {
        table += ' ';
        table += cell && !cell->empty() ? cell->c_str() : "NaN";
      }
    }
    table += "\n";
  }
  writeFile("plot/stats-frames.dat", table);
  std::string boundaries;
  for (std::size_t i = 0; i + 1 < reportFrames.size(); ++i) {
    boundaries += format("set arrow from %d, graph 0 to %d, graph 1 nohead dt 2 lc rgb '#808080'\n",
                         reportFrames[i], reportFrames[i]);
    boundaries += format("set label 'report %zu | report %zu' at %d, graph 0.95 center front\n",
                         i + 1, i + 2, reportFrames[i]);
  }
  writeFile("plot/stats.gp",
            std::string(kPlotHead) +
                "set output 'stats.png'\n"
                "set multiplot layout 2,1 title 'stats.csv: per-frame values of both reports, "
                "frame by frame'\n" +
                boundaries +
                "set grid\nset key outside right top\nset lmargin 9\nset rmargin 34\n"
                "set xrange [0:*]\n"
                "set title 'TimingCounterPerFrame (whole milliseconds)'\nset ylabel 'ms'\nset "
                "yrange [0:*]\n"
                "plot 'plot/stats-frames.dat' using 1:2 with steps lw 1.5 title 'update (longest "
                "per frame)', \\\n"
                "     '' using 1:3 with steps lw 1.5 title 'loader job (mean per frame)', \\\n"
                "     '' using 1:($6 > 0 ? $2 : 1/0) with points pt 7 ps 1.2 lc rgb 'black' "
                "title 'StringPerFrame \"spike\"'\n"
                "set title 'CallCounterPerFrame'\nset ylabel 'calls'\nset xlabel 'frame'\n"
                "set y2label 'jobs'\nset y2range [0:*]\nset y2tics\nset ytics nomirror\n"
                "plot 'plot/stats-frames.dat' using 1:4 with steps lw 1.5 title 'spline "
                "evaluations', \\\n"
                "     '' using 1:5 axes x1y2 with steps lw 1.5 title 'loader jobs (right axis)'\n"
                "unset multiplot\n");
  draw("stats");
}

// ---------------------------------------------------------------- localisation

const char* const kMessages[] = {"Hello, world!", "Every family of the library is at work."};

void translations() {
  for (const char* m : kMessages) {
    std::printf("  %-6s \"%s\" -> \"%s\"\n", getLocaleName().c_str(), m, gettext_wrapper(m));
  }
}

void localisation(const std::string& self) {
  std::printf("\nLocalisation\n");
  const char* ansiPage = std::getenv("QUENFOLD_ANSI_CODEPAGE");
  const char* oemPage = std::getenv("QUENFOLD_OEM_CODEPAGE");
#ifdef _WIN32
  std::printf("  code pages: the system's\n");
#else
  std::printf("  code pages: ANSI %s, OEM %s\n", ansiPage ? ansiPage : "(from the locale)",
              oemPage ? oemPage : "(from the locale)");
#endif
  const std::string sample =
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, Gr\xC3\xBC\xC3\x9F"
      "e!";  // "Привет, Grüße!"
  const std::string ansi = Encoding::Utf8ToAnsi(sample);
  const std::string oem = Encoding::AnsiToDOS(ansi);
  const std::wstring utf16 = Encoding::Utf8ToUtf16(sample);
  std::printf("  sample (UTF-8, %zu bytes): %s\n", sample.size(), sample.c_str());
  std::printf("  Utf8ToAnsi:  %s\n", hex(ansi, " ").c_str());
  std::printf("  AnsiToDOS:   %s\n", hex(oem, " ").c_str());
  std::printf("  back: DOSToAnsi %s the ANSI text; AnsiToUtf8 gives %s\n",
              Encoding::DOSToAnsi(oem) == ansi ? "gives" : "does NOT give",
              Encoding::AnsiToUtf8(ansi).c_str());
  std::printf(
      "  Utf8ToUtf16: %zu units; Utf16ToUtf8 %s; WideCharToAnsi %s Utf8ToAnsi; "
      "AnsiToWideChar -> %s\n",
      utf16.size(), Encoding::Utf16ToUtf8(utf16) == sample ? "restores it" : "CHANGES it",
      Encoding::WideCharToAnsi(utf16) == ansi ? "matches" : "DIFFERS from",
      Encoding::Utf16ToUtf8(Encoding::AnsiToWideChar(ansi)).c_str());
  writeFile("sample-ansi.txt", ansi + "\n");
  writeFile("sample-oem.txt", oem + "\n");
  if (ansiPage && oemPage && commandExists("iconv --version")) {
    std::printf("  iconv -f CP%s sample-ansi.txt: ", ansiPage);
    runCommand(format("iconv -f CP%d -t UTF-8 sample-ansi.txt", std::atoi(ansiPage)));
    std::printf("  iconv -f CP%s sample-oem.txt:  ", oemPage);
    runCommand(format("iconv -f CP%d -t UTF-8 sample-oem.txt", std::atoi(oemPage)));
  }

  std::printf("  language.txt at load: %s; translations through the \"messages\" catalogues:\n",
              getLocaleName().c_str());
  translations();
  // The setting is read when the library loads: store the second language,
  // run this program again for its translations, then put the first back.
  const std::string settings = "../../data/i18n/language.txt";
  std::vector<char> before;
  if (!self.empty() && readFile(settings, before)) {
    setLocaleName("ru-RU");
    runCommand(quoteForShell(self) + " --translate");
    setLocaleName(std::string(before.begin(), before.end()));
    noteWritten(settings);
  }
  setLocaleName("en-US", Locale::Image);
  std::printf("  getLocaleName(Locale::Image) with an override: %s; Locale::Text without: %s\n",
              getLocaleName(Locale::Image).c_str(), getLocaleName(Locale::Text).c_str());
  setLocaleName("", Locale::Image);

  std::printf("  associations.txt:");
  for (const char* key : {"logo", "greeting", "font.ui", "missing"}) {
    const std::string& value = getLocaleAssociation(key);
    std::printf(" %s -> %s%s", key, value.empty() ? "(none)" : value.c_str(),
                std::strcmp(key, "missing") ? "," : "\n");
  }
}

// ---------------------------------------------------------------- system

std::string registryStore() {
#ifdef _WIN32
  return "";
#else
  if (const char* dir = std::getenv("QUENFOLD_REGISTRY_DIR")) return std::string(dir) + "/user.db";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string base = xdg && *xdg ? xdg : std::string(home ? home : "") + "/.config";
  return base + "/quenfold/registry/user.db";
#endif
}

void systemServices(const std::string& self) {
  std::printf("\nSystem services\n");
  try {
    Registry key(Registry::getUserHomeKey(), "Demo");
    std::uint32_t runs = 0;
    try {
      runs = key.readDWORD("Runs");
    } catch (const Registry::ValueQueryError&) {
      // the first run
    }
    key.writeDWORD("Runs", runs + 1);
    key.writeString("Language", getLocaleName());
    key.writeString("Greeting", Encoding::Utf8ToAnsi(gettext_wrapper(kMessages[0])));
    std::printf(
        "  registry HKCU\\SOFTWARE\\Quenfold\\Demo: Runs = %u (one more on every run), Language = "
        "%s, "
        "Greeting = %s\n",
        key.readDWORD("Runs"), key.readString("Language").c_str(),
        Encoding::AnsiToUtf8(key.readString("Greeting")).c_str());
    const std::string store = registryStore();
    if (!store.empty()) {
      std::printf("  (store: %s)\n", store.c_str());
      noteWritten(store);
    }
  } catch (const std::exception& e) {
    std::printf("  registry: %s\n", e.what());
  }

  const std::string digest = calc_md5(std::string("conoid.obj"));
  std::printf("  calc_md5 of conoid.obj:  %s\n", hex(digest).c_str());
  if (commandExists("md5sum --version")) {
    std::printf("  md5sum conoid.obj:       ");
    runCommand("md5sum conoid.obj");
  }

  std::printf("  OS::getStartedFileName: %s\n", self.c_str());
  std::printf("  OS::ExpandEnvironmentString(\"%%HOME%% %%QUENFOLD_UNSET%%\"): %s\n",
              Encoding::AnsiToUtf8(OS::ExpandEnvironmentString("%HOME% %QUENFOLD_UNSET%")).c_str());
  std::string error = Encoding::AnsiToUtf8(OS::getErrorString(2));
  while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
  std::printf("  OS::getErrorString(2): %s\n", error.c_str());
}

void report() {
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  std::printf("\nFiles written (in %s):\n", here.string().c_str());
  for (const std::string& f : written) {
    auto size = std::filesystem::file_size(f, ec);
    if (ec) {
      std::printf("  %-44s\n", f.c_str());
    } else {
      std::printf("  %-44s %9ju bytes\n", f.c_str(), static_cast<std::uintmax_t>(size));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--translate") == 0) {
    translations();
    return 0;
  }
  const long long begin = HighPerfCounter::tick();
  const std::string self = Encoding::Utf16ToUtf8(OS::getStartedFileName());
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // keep order with the tools' output
  std::printf("Quenfold demo: every family of the library at work\n");
  std::error_code ec;
  std::filesystem::create_directories("plot", ec);
  haveGnuplot = commandExists("gnuplot --version");

  splines();
  meshes();
  statistics();
  localisation(self);
  systemServices(self);
  report();
  std::printf("\nDone in %.1f s.\n",
              HighPerfCounter::milliseconds(HighPerfCounter::tick() - begin) / 1000.0);
  return 0;
}
