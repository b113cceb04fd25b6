# Sourced by the scripts that run programs built against the library.

# quenfold_data_root DIR: makes DIR a folder the library loads from, laid
# out as the test programs' (quenfold_prepare_data_root in
# tests/CMakeLists.txt): DIR/data/i18n/ with an empty language.txt, and
# DIR/run/work, the working folder to run in.
quenfold_data_root() {
  mkdir -p "$1/data/i18n" "$1/run/work"
  : >"$1/data/i18n/language.txt"
}
