// The splines family: one table of nodes under the three end conditions of
// Math::SplineSolver1D, and a bicubic Math::SplineSolver2D surface through a
// grid, printed, tabled in plot/ and drawn.
#include "tools/quenfold-demo/demo.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace demo {

namespace {

// The nodes are paired by index, with xs ascending and unevenly spaced (steps of 1 and 1.5).
struct Nodes {
  std::vector<float> xs{0.0f, 1.0f, 2.0f, 3.5f, 4.5f, 6.0f};
  std::vector<float> ys{0.5f, 2.0f, 1.2f, 2.8f, 0.7f, 1.5f};
};

}  // namespace

Math::SplineSolver1D demoSpline;  // also evaluated in the frame loop

void splines() {
  std::printf("\nNumerics: cubic splines\n");
  Nodes n;
  struct Curve {
    const char* title;
    Math::SplineSolver1D::ConditionType condition;
    float value;
  };
  // Each row's condition and value are applied to both ends of its curve. The order matters: the
  // printed lines below and the table's columns pick the curves by index.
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
  // The natural curve is the one that statistics() evaluates in its frame loop, so splines() has
  // to run first for the loop to work on these nodes.
  demoSpline = s[2];
  const float a = n.xs.front(), b = n.xs.back();
  std::printf("  %zu nodes from x = %g to %g\n", n.xs.size(), a, b);
  // Both 0 and 0.9 lie in the first interval, 0 to 1, so two equal numbers show that the second
  // derivative is constant there.
  std::printf("  parabolic: y''(%g) = %.4f, y''(%g) = %.4f (constant in the end interval)\n", a,
              s[0].GetSecondDerivative(a), 0.9f, s[0].GetSecondDerivative(0.9f));
  std::printf("  first derivative: y'(%g) = %.4f, y'(%g) = %.4f\n", a, s[1].GetFirstDerivative(a),
              b, s[1].GetFirstDerivative(b));
  std::printf("  natural: y''(%g) = %.4f, y''(%g) = %.4f\n", a, s[2].GetSecondDerivative(a), b,
              s[2].GetSecondDerivative(b));
  // 3.5 is xs[3], so each curve should give ys[3] = 2.8: the end conditions change the shape
  // between the nodes, not the values at them.
  std::printf("  at the node x = 3.5 every curve gives %.4f %.4f %.4f (table: %.4f)\n",
              s[0].GetValue(3.5f), s[1].GetValue(3.5f), s[2].GetValue(3.5f), n.ys[3]);

  std::string table = "# x  parabolic  first-derivative  natural\n";
  // 351 samples run from -0.5 to 6.5 (-0.5 + 0.02 * 350), half a unit past each end node, so that
  // the extrapolation can be seen. Computing x from i each time keeps rounding errors from adding
  // up.
  for (int i = 0; i <= 350; ++i) {
    float x = -0.5f + 0.02f * static_cast<float>(i);
    table +=
        format("%.4f %.6f %.6f %.6f\n", x, s[0].GetValue(x), s[1].GetValue(x), s[2].GetValue(x));
  }
  writeFile("plot/spline1d.dat", table);
  std::string nodes = "# x y\n";
  for (std::size_t i = 0; i < n.xs.size(); ++i) nodes += format("%g %g\n", n.xs[i], n.ys[i]);
  writeFile("plot/spline1d-nodes.dat", nodes);
  // The two rectangles shade what lies left of a and right of b. The picture's name in "set
  // output" must stay the name given to draw() plus ".png", since draw() looks for that file to
  // tell whether gnuplot succeeded.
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
  // Runs after the data, the nodes and the script have been written, because gnuplot reads all
  // three from plot/.
  draw("spline1d");

  // A bicubic surface through a 6 x 5 grid.
  std::vector<float> gx{0, 1, 2, 3, 4, 5}, gy{0, 1, 2, 3, 4};
  std::vector<std::vector<float>> gz;
  // The outer loop runs over y, so gz has 5 rows of 6 values, and gz[r][c] belongs to the point
  // (gx[c], gy[r]).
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
  // (2, 3) is a node, gx[2] and gy[3], so the surface should return the table's value. The row
  // index comes first, hence gz[3][2], about -0.28.
  surface.GetValues(2.0f, 3.0f, v, dx, dy, dxy);
  std::printf("  bicubic surface on a %zu x %zu grid: z(2, 3) = %.4f (table: %.4f)\n", gx.size(),
              gy.size(), v, gz[3][2]);
  // This point lies in the middle of a cell, where the table has no value and the result is purely
  // interpolated.
  surface.GetValues(2.5f, 1.5f, v, dx, dy, dxy);
  std::printf("  at (2.5, 1.5): z = %.4f, dz/dx = %.4f, dz/dy = %.4f, d2z/dxdy = %.4f\n", v, dx, dy,
              dxy);
  std::string grid = "# x y z\n";
  // 81 rows of 101 points in steps of 0.05 cover the grid from (0, 0) to (5, 4) without going past
  // its edge nodes.
  for (int j = 0; j <= 80; ++j) {
    float y = 0.05f * static_cast<float>(j);
    for (int i = 0; i <= 100; ++i) {
      float x = 0.05f * static_cast<float>(i);
      surface.GetValues(x, y, v, dx, dy, dxy);
      grid += format("%.3f %.3f %.6f\n", x, y, v);
    }
    // The blank line ends a row of the grid. gnuplot needs it to see the points as a surface;
    // without it pm3d and the contours would have nothing to work on.
    grid += "\n";
  }
  writeFile("plot/surface.dat", grid);
  std::string gridNodes = "# x y z\n";
  for (std::size_t r = 0; r < gy.size(); ++r)
    for (std::size_t c = 0; c < gx.size(); ++c)
      gridNodes += format("%g %g %.4f\n", gx[c], gy[r], gz[r][c]);
  writeFile("plot/surface-nodes.dat", gridNodes);
  // This text does not pass through format(), so the '%.2f' in it reaches gnuplot unchanged, where
  // it prints each node's z as a label. The doubled backslash in the title likewise leaves a \n
  // for gnuplot to turn into a line break.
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

}  // namespace demo
