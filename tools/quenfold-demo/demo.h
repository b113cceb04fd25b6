// The pieces the demo's families share: writing files and noting them for
// the closing report, running the tools that show them (gnuplot, iconv,
// md5sum, promtool), and the entry point of each family.
#ifndef QUENFOLD_TOOLS_QUENFOLD_DEMO_DEMO_H
#define QUENFOLD_TOOLS_QUENFOLD_DEMO_DEMO_H

#include <quenfold/quenfold.h>

#include <string>
#include <vector>

namespace demo {

inline constexpr double kPi = 3.14159265358979323846;

// printf into a std::string.
#if defined(__MINGW32__)
__attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
format(const char* fmt, ...);

// Adds a path to the files the demo wrote, once, in the order first noted.
void noteWritten(const std::string& path);
// The files noted so far.
const std::vector<std::string>& filesWritten();
// Writes bytes to path whole and notes it; says so on stdout when it cannot.
bool writeFile(const std::string& path, const std::string& bytes);

// Runs a shell command after flushing what the demo printed, so that the
// command's output lands in its place; returns what std::system returns.
int runCommand(const std::string& command);
// Whether a probe command (such as "tool --version") runs and succeeds.
bool commandExists(const std::string& probe);
// One argument for the shell runCommand uses.
std::string quoteForShell(const std::string& s);
// Lower-case hexadecimal bytes, with separator between them.
std::string hex(const std::string& bytes, const char* separator = "");

// Whether gnuplot runs; main finds out before the families start.
extern bool haveGnuplot;
// The first lines of every plot script: terminal, size and font.
extern const char* const kPlotHead;
// Draws plot/<name>.gp with gnuplot; the script writes <name>.png.
void draw(const std::string& name);

// Splines: three 1-D end conditions and a bicubic surface.
void splines();
// The natural spline of splines(), which the frame loop evaluates.
extern Math::SplineSolver1D demoSpline;

// Meshes: the box and the conoid as .obj files with previews.
void meshes();

// Statistics: the frame loop on two threads, stats.csv read back, the
// exposition and a Prometheus server scraping it.
void statistics();

// Localisation: code pages, translations, the language setting and the
// associations. self is this program, run again for the second language.
void localisation(const std::string& self);
// The messages the demo translates.
extern const char* const kMessages[2];
// Prints each message and its translation in the language loaded.
void translations();

// System services: registry, MD5, the OS helpers.
void systemServices(const std::string& self);

}  // namespace demo

#endif  // QUENFOLD_TOOLS_QUENFOLD_DEMO_DEMO_H
