// Writes the name it was started under, as UTF-8 and ended by a line feed,
// into the file that QUENFOLD_CHILD_OUT names.
#include <quenfold/encoding.h>
#include <quenfold/os.h>

#include <cstdlib>
#include <fstream>

int main() {
  const char* out = std::getenv("QUENFOLD_CHILD_OUT");
  if (out == nullptr) return 2;
  std::ofstream file(out, std::ios::binary);
  file << Encoding::Utf16ToUtf8(OS::getStartedFileName()) << '\n';
  return file ? 0 : 3;
}
