// The texts a user reads, in Spanish, for both windows and the CLI: an error
// as the sentence of its kind with its values and its reason in Spanish, and
// counts with the right plural. The exceptions keep the engine's own texts
// (what()) for logs; nothing here reads them.
#pragma once

#include "platform/exceptions.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace lumbrel {

// The Spanish sentence of an error: "FILE: sentence: reason", the kind's
// sentence with its values, the file name and the reason (errno or kind)
// the exception carries. A text told in the user's words stays as raised.
std::string UserText(const std::exception& error);

// The catalogue's sentence of a kind, placeholders included.
std::string_view ErrorKindText(TErrorKind kind);

// The system's reason for errno error in Spanish for the causes file work
// meets (no space, permission, read-only, not found, name too long, device
// gone, ...); otherwise systemText when it is a text of this system's (not
// the system's English words), else "error del sistema N".
std::string SystemReasonText(int error, std::string_view systemText = {});

// "1 imagen", "2 imágenes", "0 imágenes": the number and the word it takes.
std::string CountText(int64_t count, std::string_view one, std::string_view many);

} // namespace lumbrel
