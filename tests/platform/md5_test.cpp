#include "platform/md5.h"

#include <gtest/gtest.h>

#include <string>

using namespace lumbrel;

TEST(Md5, DigestsAsMd5sumPrintsThem) {
    // Expected values from `printf %s ... | md5sum`; the lengths around 56 and
    // 64 bytes take the padding into one or two blocks.
    const struct {
        std::string Data;
        const char* Digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"file:///home/jens/photos/me.png", "c6ee772d9e49320e97ec29a7eb5b1697"},
        {std::string(56, 'b'), "b9d955696c7654cd20086bec31670b11"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Md5Hex(c.Data), c.Digest) << c.Data.size() << " bytes";
}
