// Values as text: how query and compare print them, and how add reads them.
#ifndef QUENFOLD_TOOLS_QUENFOLD_REG_VALUE_TEXT_H
#define QUENFOLD_TOOLS_QUENFOLD_REG_VALUE_TEXT_H

#include <cstdint>
#include <string>

#include "platform/registry_hive.h"

namespace quenfold::reg_tool {

// The data of a value as reg.exe prints it for its type.
std::string displayData(std::uint32_t type, const std::string& data);
// A value's name, "(Default)" for the default value.
std::string displayName(const std::string& name);
// REG_SZ and the like, or REG_TYPE_0x... for a type without a name.
std::string typeText(std::uint32_t type);

// A line of query's listing: name, type and data, each after four spaces.
void printValue(const platform::RegistryHive::Value& v);

// The bytes of `d` as a value of type `typeArg`. `d` is null without /d.
std::string encodeData(const std::string& typeArg, const std::string* d, const std::string& sep,
                       std::uint32_t& type);

}  // namespace quenfold::reg_tool

#endif  // QUENFOLD_TOOLS_QUENFOLD_REG_VALUE_TEXT_H
