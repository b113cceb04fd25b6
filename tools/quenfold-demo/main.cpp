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
//
// This file runs the families in order and ends with the report; each
// family lives in a file of its own, the pieces they share in output.cpp.
#include "tools/quenfold-demo/demo.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

void report() {
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  std::printf("\nFiles written (in %s):\n", here.string().c_str());
  for (const std::string& f : demo::filesWritten()) {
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
    demo::translations();
    return 0;
  }
  const long long begin = HighPerfCounter::tick();
  const std::string self = Encoding::Utf16ToUtf8(OS::getStartedFileName());
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // keep order with the tools' output
  std::printf("Quenfold demo: every family of the library at work\n");
  std::error_code ec;
  std::filesystem::create_directories("plot", ec);
  demo::haveGnuplot = demo::commandExists("gnuplot --version");

  demo::splines();
  demo::meshes();
  demo::statistics();
  demo::localisation(self);
  demo::systemServices(self);
  report();
  std::printf("\nDone in %.1f s.\n",
              HighPerfCounter::milliseconds(HighPerfCounter::tick() - begin) / 1000.0);
  return 0;
}
