#include "platform/exceptions.h"

#include <cstring>

namespace lumbrel {

void Exception::SetSystemReason(int error) {
    error_ = error;
    reason_ = error != 0 ? std::strerror(error) : std::string();
    Compose();
}

void Exception::SetSystemReasonText(std::string reason) {
    error_ = 0;
    reason_ = std::move(reason);
    Compose();
}

void Exception::SetFileName(const std::string& name) {
    fileName_ = name;
    Compose();
}

EFileError::EFileError(const char* lead, const std::string& path, int error)
    : EFileError(lead, path, std::string(std::strerror(error))) {
    // Kept as the message ends, so what() does not repeat it.
    SetSystemReason(error);
}

void Exception::Compose() {
    full_.clear();
    if (!fileName_.empty()) full_ = fileName_ + ": ";
    full_ += message_;
    // Messages that already end in their reason (open errors) do not repeat it.
    if (!reason_.empty() && message_.find(reason_) == std::string::npos) full_ += ": " + reason_;
}

} // namespace lumbrel
