// MD5, for names other programs derive from it (the shared thumbnail cache
// names a file by the digest of its URI); never for anything secret.
#pragma once

#include <string>
#include <string_view>

namespace lumbrel {

// The digest of data as 32 lowercase hexadecimal digits.
std::string Md5Hex(std::string_view data);

} // namespace lumbrel
