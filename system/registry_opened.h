// The check every Registry method makes first. Internal.
#ifndef QUENFOLD_SYSTEM_REGISTRY_OPENED_H
#define QUENFOLD_SYSTEM_REGISTRY_OPENED_H

#include <quenfold/registry.h>

namespace quenfold {

// Throws Registry::NotOpenedYet unless the key is open.
inline void requireOpened(bool isOpened) {
  if (!isOpened) throw Registry::NotOpenedYet();
}

}  // namespace quenfold

#endif  // QUENFOLD_SYSTEM_REGISTRY_OPENED_H
