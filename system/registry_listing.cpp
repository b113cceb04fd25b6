// The registry's operations beyond the classic interface: reading with a
// fallback, 64-bit numbers, listing a key, and flushing the registry.
#include <quenfold/registry.h>

#include "platform/registry_store.h"
#include "system/registry_opened.h"

namespace store = quenfold::platform;

namespace {

// The size goes unnamed because text may have any length; the parameter stays so that the function
// fits the same filter type as the number checks.
bool isText(std::uint32_t type, std::size_t) {
  return type == store::kRegistryString || type == store::kRegistryMultiString;
}

// The exact size matters as much as the type: readDWORD narrows the assembled value to 32 bits,
// and four bytes lose nothing there.
bool isNumber32(std::uint32_t type, std::size_t size) {
  return type == store::kRegistryNumber32 && size == sizeof(std::uint32_t);
}

bool isNumber64(std::uint32_t type, std::size_t size) {
  return type == store::kRegistryNumber64 && size == sizeof(std::uint64_t);
}

// Whether the value `name` is there (with `accept`ing type and size: the
// bytes are then in `data`); throws WrongValueType for a value that is
// there but refused.
bool readIfThere(store::RegistryKey key, const std::string& name, store::RegistryValueFilter accept,
                 std::string& data) {
  std::uint32_t type = 0;
  switch (store::readRegistryValue(key, name.c_str(), accept, type, data)) {
    case store::RegistryRead::Missing:
      return false;
    case store::RegistryRead::Refused:
      throw Registry::WrongValueType();
    case store::RegistryRead::Found:
      break;
  }
  return true;
}

// Walks from the last byte to the first, so the first ends up lowest whatever the host's byte
// order: bytes 34 12 (hex) give 0x12, then 0x1234. Empty data gives 0. More than eight bytes would
// shift the highest ones out, which the callers' size filters rule out.
std::uint64_t littleEndian(const std::string& data) {
  std::uint64_t value = 0;
  for (std::size_t i = data.size(); i-- > 0;)
    value = value << 8 | static_cast<unsigned char>(data[i]);
  return value;
}

}  // namespace

// The fallback covers an unopened key and a missing value only; a value of another type still
// throws WrongValueType.
std::string Registry::readString(const std::string& name, const std::string& fallback) const {
  std::string data;
  if (!isOpened_ || !readIfThere(key_, name, isText, data)) return fallback;
  // Keeps what precedes the first NUL, so a multi-string yields just its first string:
  // "ab\0cd\0\0" becomes "ab". Data without a NUL is kept whole.
  data.resize(data.find('\0') == std::string::npos ? data.size() : data.find('\0'));
  return data;
}

std::uint32_t Registry::readDWORD(const std::string& name, std::uint32_t fallback) const {
  std::string data;
  if (!isOpened_ || !readIfThere(key_, name, isNumber32, data)) return fallback;
  return static_cast<std::uint32_t>(littleEndian(data));
}

// With no fallback to give, a missing value becomes ValueQueryError, distinct from the
// WrongValueType of a refused one.
std::uint64_t Registry::readQWORD(const std::string& name) const {
  quenfold::requireOpened(isOpened_);
  std::string data;
  if (!readIfThere(key_, name, isNumber64, data)) throw ValueQueryError();
  return littleEndian(data);
}

std::uint64_t Registry::readQWORD(const std::string& name, std::uint64_t fallback) const {
  std::string data;
  if (!isOpened_ || !readIfThere(key_, name, isNumber64, data)) return fallback;
  return littleEndian(data);
}

void Registry::writeQWORD(const std::string& name, std::uint64_t value) {
  quenfold::requireOpened(isOpened_);
  unsigned char bytes[8];
  // Lowest byte first, the order littleEndian reads back: 0x0102 is stored as 02 01 and six zero
  // bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  if (!store::writeRegistryValue(key_, name.c_str(), store::kRegistryNumber64, bytes, sizeof bytes))
    throw ValueSetError();
}

std::vector<std::string> Registry::subKeyNames() const {
  quenfold::requireOpened(isOpened_);
  std::vector<std::string> names;
  // A failed listing throws, so a caller never takes a partly filled list for the complete one.
  if (!store::listRegistrySubKeys(key_, names)) throw ValueQueryError();
  return names;
}

void Registry::flush() const {
  quenfold::requireOpened(isOpened_);
  if (!store::flushRegistryKey(key_)) throw ValueSetError();
}

std::vector<std::string> Registry::valueNames() const {
  quenfold::requireOpened(isOpened_);
  std::vector<std::string> names;
  if (!store::listRegistryValues(key_, names)) throw ValueQueryError();
  return names;
}
