// The thread locale through LocaleNameToLCID and SetThreadLocale.
#include "platform/thread_locale.h"

#include <windows.h>

#include <cstring>

#include "platform/module.h"

namespace quenfold::platform {
namespace {

using LocaleNameToLcid = LCID(WINAPI*)(LPCWSTR, DWORD);

DWORD majorVersion() {
  OSVERSIONINFOA info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  GetVersionExA(&info);  // dwMajorVersion stays 0 if it fails
  return info.dwMajorVersion;
}

// 0 when the name is unknown or the lookup entry can't be found.
LCID lcidOf(const std::wstring& name) {
  // Vista and later have the lookup in the kernel; older systems need the
  // downlevel module.
  const bool vista = majorVersion() >= 6;
  const Module module(vista ? "Kernel32.dll" : "Nlsdl.dll");
  if (!vista && !module.loaded()) MessageBoxA(nullptr, "can't load Nlsdl.dll", "", MB_OK);
  const auto lookup =
      module.function<LocaleNameToLcid>(vista ? "LocaleNameToLCID" : "DownlevelLocaleNameToLCID");
  return lookup != nullptr ? lookup(name.c_str(), 0) : 0;
}

}  // namespace

bool setThreadLocaleByName(const std::wstring& name) {
  // Also 0, for an unknown name: SetThreadLocale then refuses it or keeps
  // the user's default, which the thread has had since it started.
  const LCID id = lcidOf(name);
  SetThreadLocale(id);
  return id != 0;
}

void reportMissingLocale(const std::string&, const std::string&) {}

}  // namespace quenfold::platform
