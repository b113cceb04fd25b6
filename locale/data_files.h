// Where the localisation data lies: the folder QUENFOLD_DATA_DIR names, or
// ../../data/i18n/, a relative folder resolved against the working folder of
// the load. Forward slashes serve on Win32 as well as on POSIX.
#ifndef QUENFOLD_LOCALE_DATA_FILES_H
#define QUENFOLD_LOCALE_DATA_FILES_H

#include <string>

namespace quenfold {

inline constexpr char kDataFolderVariable[] = "QUENFOLD_DATA_DIR";
inline constexpr char kDefaultDataFolder[] = "../../data/i18n/";

// The paths of the data files, fixed on first use (at load) for the rest of
// the process: QUENFOLD_DATA_DIR is read once, an empty value counts as
// unset, and a relative folder becomes a full path beneath the working folder
// of that moment, so that a later change of the working folder moves
// nothing. The paths are in the system's encoding, to be opened as they are
// (platform::openSystemFileForReading): the variable's bytes are the file
// system's, not ANSI text. Never destroyed, so that objects destroyed late
// may still use them.
struct DataFiles {
  bool fromVariable = false;     // QUENFOLD_DATA_DIR named the folder
  std::string workingFolder;     // the one a relative folder was resolved against
  std::string catalogues;        // the folder itself, ending in '/'
  std::string languageSettings;  // language.txt in it
  std::string associations;      // associations.txt in it
  // language.txt beneath the folder as the variable or the default names
  // it, relative where that is, for messages that tell of its content.
  std::string languageSettingsAsNamed;
};
const DataFiles& dataFiles();

// The second line of a fatal error about `file`, one of the paths above:
// the path that was opened and the working folder of the load.
std::string describeDataFile(const std::string& file);

}  // namespace quenfold

#endif  // QUENFOLD_LOCALE_DATA_FILES_H
