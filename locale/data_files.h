// Where the localisation data lies: the folder QUENFOLD_DATA_DIR names, or
// ../../data/i18n/ relative to the working directory. Forward slashes serve
// on Win32 as well as on POSIX.
#ifndef QUENFOLD_LOCALE_DATA_FILES_H
#define QUENFOLD_LOCALE_DATA_FILES_H

#include <string>

namespace quenfold {

inline constexpr char kDataFolderVariable[] = "QUENFOLD_DATA_DIR";
inline constexpr char kDefaultDataFolder[] = "../../data/i18n/";

// The paths of the data files, fixed on first use for the rest of the
// process (QUENFOLD_DATA_DIR is read once; an empty value counts as unset).
// Never destroyed, so that objects destroyed late may still use them.
struct DataFiles {
  bool fromVariable = false;     // QUENFOLD_DATA_DIR named the folder
  std::string catalogues;        // the folder itself, ending in '/'
  std::string languageSettings;  // language.txt in it
  std::string associations;      // associations.txt in it
};
const DataFiles& dataFiles();

// The second line of a fatal error about `file`, one of the paths above:
// the full path that was tried and the working folder.
std::string describeDataFile(const std::string& file);

}  // namespace quenfold

#endif  // QUENFOLD_LOCALE_DATA_FILES_H
