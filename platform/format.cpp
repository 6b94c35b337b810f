#include "platform/format.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace lumbrel {

std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

std::string FloatToStr(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15G", value);
    // General form: plain digits, exponent form only for very large or small values.
    return buf;
}

std::string IntToStr(long long value) {
    return std::to_string(value);
}

std::string IntToHex(unsigned long long value, int digits) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%0*llX", digits, value);
    return buf;
}

} // namespace lumbrel
