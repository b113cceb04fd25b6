// The paths of the localisation data.
#include "locale/data_files.h"

#include <cstdlib>
#include <string>

#include "platform/working_folder.h"

namespace quenfold {
namespace {

// Builds the paths from one folder string ended by a separator: with the variable set to `data`,
// languageSettingsAsNamed is `data/language.txt`, while the other files' paths start from the
// resolved folder.
DataFiles makeDataFiles() {
  DataFiles files;
  const char* named = std::getenv(kDataFolderVariable);
  files.fromVariable = named != nullptr && *named != '\0';
  files.workingFolder = platform::workingFolder();
  // fromVariable implies a non-null, non-empty `named`, so back() below has a character to read.
  std::string folder = files.fromVariable ? named : kDefaultDataFolder;
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  files.languageSettingsAsNamed = folder + "language.txt";
  files.catalogues = platform::fullPath(folder);
  // Checked again on the resolved path, because the file names are appended to it directly.
  const char last = files.catalogues.back();
  if (last != '/' && last != '\\') files.catalogues += '/';
  files.languageSettings = files.catalogues + "language.txt";
  files.associations = files.catalogues + "associations.txt";
  return files;
}

}  // namespace

const DataFiles& dataFiles() {
  // Initialised once, even if several threads make the first call together.
  static const DataFiles* const files = new DataFiles(makeDataFiles());
  return *files;
}

std::string describeDataFile(const std::string& file) {
  const DataFiles& files = dataFiles();
  std::string line = "Tried " + file + " from the working folder " + files.workingFolder;
  // The std::string is needed because two character arrays cannot be joined with +.
  line += files.fromVariable
              ? std::string(" (") + kDataFolderVariable + " names the data folder)"
              : std::string(" (") + kDataFolderVariable + " may name another data folder)";
  return line;
}

}  // namespace quenfold
