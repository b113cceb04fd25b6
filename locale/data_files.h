// Where the localisation data lies, relative to the working directory.
// Forward slashes serve on Win32 as well as on POSIX.
#ifndef QUENFOLD_LOCALE_DATA_FILES_H
#define QUENFOLD_LOCALE_DATA_FILES_H

namespace quenfold {

// The folder of the message catalogues, in gettext's layout beneath it.
inline constexpr char kCatalogueDirectory[] = "../../data/i18n/";
inline constexpr char kLanguageSettingsFile[] = "../../data/i18n/language.txt";
inline constexpr char kAssociationsFile[] = "../../data/i18n/associations.txt";

}  // namespace quenfold

#endif  // QUENFOLD_LOCALE_DATA_FILES_H
