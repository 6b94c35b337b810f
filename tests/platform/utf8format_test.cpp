/*
 * Checks a formatter that writes UTF-8 into a stream.
 */
#include "platform/utf8format.h"

#include <gtest/gtest.h>

using namespace lumbrel;

TEST(Utf8Format, IndexWidthAndPrecision) {
    TMemoryStream m;
    // An index also moves the count: after %1:s, %s takes argument 2. The last %s has none left
    // and writes nothing.
    WriteUTF8Fmt(m, u"%s<%s>%s</%1:s>|%s<%s>%0:s</%2:s>|%.4d:%3d|%-3s|%.2s|%s",
                 {u"\t", u"dc:x", u"v", 7, -5, u"ab", u"xyz"});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size())),
              "\t<dc:x>v</dc:x>|v<7>\t</v>|0007: -5|ab |xy|");
}
