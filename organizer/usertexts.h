// The texts a user reads, in Spanish, for both windows and the CLI: an error
// as a sentence per kind with the system's reason in Spanish, and counts with
// the right plural. The exceptions keep the engine's own texts (what()).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace lumbrel {

// The Spanish sentence of an error: "FILE: sentence: reason", with the file
// name and the system's reason the exception carries. A message the table
// does not know stays as raised (texts of this system are Spanish already).
std::string UserText(const std::exception& error);

// The system's reason for errno error in Spanish for the causes file work
// meets (no space, permission, read-only, not found, name too long, device
// gone, ...); otherwise systemText when it is a text of this system's (not
// the system's English words), else "error del sistema N".
std::string SystemReasonText(int error, std::string_view systemText = {});

// "1 imagen", "2 imágenes", "0 imágenes": the number and the word it takes.
std::string CountText(int64_t count, std::string_view one, std::string_view many);

} // namespace lumbrel
