/*
 * Opens, copies, reads, writes and deletes registry keys and values through the platform's
 * registry store. A Registry owns one key handle, and isOpened_ is true exactly when that handle
 * is not null. Opening reports no failure itself: the object stays closed, and the reading,
 * writing and deleting methods here then throw NotOpenedYet. Reads pass through readAccepted,
 * where a filter settles type and size before any byte is decoded.
 */
#include <quenfold/registry.h>

#include "platform/registry_store.h"
#include "system/registry_opened.h"

namespace store = quenfold::platform;

namespace {

// Any hive other than CurrentUser is taken as LocalMachine.
store::RegistryRoot rootOf(Registry::RegistryHive hive) {
  return hive == Registry::CurrentUser ? store::RegistryRoot::CurrentUser
                                       : store::RegistryRoot::LocalMachine;
}

// Multi-strings count as text too; readString then returns just their first string.
bool isText(std::uint32_t type, std::size_t) {
  return type == store::kRegistryString || type == store::kRegistryMultiString;
}

// The exact size matters: readDWORD indexes four bytes without checking again.
bool isNumber32(std::uint32_t type, std::size_t size) {
  return type == store::kRegistryNumber32 && size == sizeof(std::uint32_t);
}

// The bytes of the value `name` of `key` if `accept` takes its type and
// size; otherwise the exception that the reading methods throw.
std::string readAccepted(store::RegistryKey key, const std::string& name,
                         store::RegistryValueFilter accept) {
  std::uint32_t type = 0;
  std::string data;
  switch (store::readRegistryValue(key, name.c_str(), accept, type, data)) {
    case store::RegistryRead::Missing:
      throw Registry::ValueQueryError();
    case store::RegistryRead::Refused:
      throw Registry::WrongValueType();
    case store::RegistryRead::Found:
      break;
  }
  return data;
}

// Closes the key if open and leaves the object closed.
void close(void*& key, bool& isOpened) {
  if (isOpened) store::closeRegistryKey(key);
  key = nullptr;
  isOpened = false;
}

}  // namespace

const char* Registry::NotOpenedYet::what() const noexcept { return "Registry does not opened yet"; }
const char* Registry::ValueQueryError::what() const noexcept { return "Error in value getting"; }
const char* Registry::WrongValueType::what() const noexcept {
  return "Wrong type of value requested";
}
const char* Registry::ValueSetError::what() const noexcept { return "Error in value setting"; }
const char* Registry::ValueDeleteError::what() const noexcept { return "Error in value deletion"; }
const char* Registry::KeyDeleteError::what() const noexcept { return "Error in key deletion"; }

Registry::Registry() : key_(nullptr), isOpened_(false) {}

// isOpened_ is computed from key_, so key_ has to be declared before it in the class.
Registry::Registry(RegistryHive hive, const std::string& path)
    : key_(store::openRegistryKey(rootOf(hive), path.c_str())), isOpened_(key_ != nullptr) {}

// Delegating to Registry() first puts the object in the closed state, so when requireOpened throws
// for a closed parent, the destructor that then runs finds nothing to close.
Registry::Registry(const Registry& parent, const std::string& path) : Registry() {
  quenfold::requireOpened(parent.isOpened_);
  key_ = store::openRegistrySubKey(parent.key_, path.c_str());
  isOpened_ = key_ != nullptr;
}

// Each object closes its own handle, so a copy needs a duplicate. Copying a closed object, or
// failing to duplicate, gives a closed copy without an exception.
Registry::Registry(const Registry& other) : Registry() {
  if (other.isOpened_) {
    key_ = store::duplicateRegistryKey(other.key_);
    isOpened_ = key_ != nullptr;
  }
}

Registry& Registry::operator=(const Registry& other) {
  if (this == &other) return *this;
  // Duplicated before the old handle is closed. If that fails, the old key is still given up and
  // this object ends closed.
  store::RegistryKey copy = other.isOpened_ ? store::duplicateRegistryKey(other.key_) : nullptr;
  close(key_, isOpened_);
  key_ = copy;
  isOpened_ = copy != nullptr;
  return *this;
}

Registry::~Registry() { close(key_, isOpened_); }

const Registry& Registry::getCommonHomeKey() {
  // Opened once, on the first call; if that fails, the shared object stays closed for the rest of
  // the run.
  static const Registry home(LocalMachine, "SOFTWARE\\Quenfold");
  return home;
}

const Registry& Registry::getUserHomeKey() {
  static const Registry home(CurrentUser, "SOFTWARE\\Quenfold");
  return home;
}

std::string Registry::readString(const std::string& name) const {
  quenfold::requireOpened(isOpened_);
  std::string data = readAccepted(key_, name, isText);
  // Cuts at the first NUL: "ab\0cd\0\0" gives "ab". Data stored without a NUL is kept whole.
  data.resize(data.find('\0') == std::string::npos ? data.size() : data.find('\0'));
  return data;
}

std::uint32_t Registry::readDWORD(const std::string& name) const {
  quenfold::requireOpened(isOpened_);
  const std::string data = readAccepted(key_, name, isNumber32);
  // Lowest byte first, whatever the machine's own order: 10 27 00 00 in hexadecimal gives 0x2710,
  // which is 10000.
  const auto* b = reinterpret_cast<const unsigned char*>(data.data());
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

void Registry::writeString(const std::string& name, const std::string& text) {
  quenfold::requireOpened(isOpened_);
  // The extra byte stores the terminating NUL, so "ab" is written as three bytes.
  if (!store::writeRegistryValue(key_, name.c_str(), store::kRegistryString, text.c_str(),
                                 text.size() + 1))
    throw ValueSetError();
}

void Registry::writeDWORD(const std::string& name, std::uint32_t value) {
  quenfold::requireOpened(isOpened_);
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
      static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  if (!store::writeRegistryValue(key_, name.c_str(), store::kRegistryNumber32, bytes, sizeof bytes))
    throw ValueSetError();
}

void Registry::deleteValue(const std::string& name) const {
  quenfold::requireOpened(isOpened_);
  if (!store::deleteRegistryValue(key_, name.c_str())) throw ValueDeleteError();
}

void Registry::deleteKey(const std::string& name) const {
  quenfold::requireOpened(isOpened_);
  if (!store::deleteRegistrySubKey(key_, name.c_str())) throw KeyDeleteError();
}
