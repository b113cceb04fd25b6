/*
 * Names glibc by its soname; its gettext functions are built in.
 */
#include "platform/posix/unix_specific.h"

namespace quenfold::platform {

const char* systemTranslationLibrary() { return "libc.so.6"; }

}  // namespace quenfold::platform
