// The system's message texts for error codes.
#ifndef QUENFOLD_PLATFORM_ERROR_TEXT_H
#define QUENFOLD_PLATFORM_ERROR_TEXT_H

#include <cstdint>
#include <string>

namespace quenfold::platform {

// Sets `text` to the system's ANSI text for `code`, in Russian where the
// system has that text, else in the system's default language, with the
// system's trailing line break; returns false (leaving `text` alone) when
// the system has no text for the code.
bool systemErrorText(std::uint32_t code, std::string& text);

// The line break that ends the system's message texts.
const char* systemTextLineBreak();

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_ERROR_TEXT_H
