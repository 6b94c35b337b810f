// The XML DOM adapter over libxml2 and the XML date-time text.
#include "platform/datetext.h"
#include "platform/datetime.h"
#include "platform/xmldom.h"

#include <gtest/gtest.h>

#include <string>

using namespace lumbrel;

namespace {

bool Load(TXMLDocument& doc, const std::string& text) {
    return doc.LoadFromMemory(text.data(), text.size());
}

// Comments and processing instructions may stand beside the root element, so the first child of
// the document need not be it. The result is an empty node, which tests false, when there is no
// element.
TDOMNode Root(const TXMLDocument& doc) {
    for (TDOMNode n = doc.Document().FirstChild(); n; n = n.NextSibling())
        if (n.NodeType() == TDOMNodeType::ntElement) return n;
    return {};
}

} // namespace

TEST(XMLDom, ReportsNamesAndNamespaces) {
    TXMLDocument doc;
    ASSERT_TRUE(Load(doc, "<a:root xmlns:a='urn:a' xmlns='urn:default' a:x='1' y='2'>"
                          "<child>text &amp; more</child><!--c--><?pi data?></a:root>"));
    const TDOMNode root = Root(doc);
    EXPECT_EQ(doc.Document().NodeType(), TDOMNodeType::ntDocument);
    EXPECT_EQ(root.NodeName(), u"a:root");
    EXPECT_EQ(root.Prefix(), u"a");
    EXPECT_EQ(root.LocalName(), u"root");
    EXPECT_EQ(root.NamespaceURI(), u"urn:a");
    // An element has no value of its own; its text sits in a child node.
    EXPECT_TRUE(root.NodeValue().empty());

    const TDOMNode child = root.FirstChild();
    EXPECT_EQ(child.NodeName(), u"child");
    EXPECT_EQ(child.NamespaceURI(), u"urn:default");
    EXPECT_TRUE(child.Prefix().empty());
    const TDOMNode text = child.FirstChild();
    EXPECT_EQ(text.NodeType(), TDOMNodeType::ntText);
    EXPECT_EQ(text.NodeName(), u"#text");
    EXPECT_EQ(text.NodeValue(), u"text & more");
    EXPECT_EQ(child.NextSibling().NodeType(), TDOMNodeType::ntComment);
    EXPECT_EQ(child.NextSibling().NextSibling().NodeType(), TDOMNodeType::ntProcessingInstruction);
    // The three are the element, the comment and the processing instruction.
    EXPECT_EQ(root.ChildCount(), 3);

    // Namespace declarations are not attributes; an attribute holds a text child.
    const TDOMNamedNodeMap attributes = root.Attributes();
    ASSERT_EQ(attributes.Length(), 2);
    EXPECT_EQ(attributes.Item(0).NodeName(), u"a:x");
    EXPECT_EQ(attributes.Item(0).NamespaceURI(), u"urn:a");
    EXPECT_EQ(attributes.Item(1).NamespaceURI(), u""); // unprefixed: no namespace
    EXPECT_EQ(attributes.Item(0).FirstChild().NodeValue(), u"1");
    // An index past the end gives an empty node instead of an error.
    EXPECT_FALSE(attributes.Item(2));
    EXPECT_EQ(attributes.GetNamedItem(u"y").NodeValue(), u"2");
    // GetNamedItem matches the name as written, prefix included, so "x" does not find "a:x".
    // GetAttributeNS below goes by namespace and local name instead.
    EXPECT_FALSE(attributes.GetNamedItem(u"x"));
    EXPECT_EQ(root.GetAttribute(u"a:x"), u"1");
    EXPECT_EQ(root.GetAttributeNS(u"urn:a", u"x"), u"1");
    EXPECT_EQ(root.GetAttributeNS(u"", u"y"), u"2");
    EXPECT_TRUE(root.GetAttributeNS(u"urn:b", u"x").empty());
}

TEST(XMLDom, WhitespaceBetweenElementsIsNotAText) {
    TXMLDocument doc;
    ASSERT_TRUE(Load(doc, "<r>\n  <a>  </a>\n  <b><![CDATA[x]]></b>\n</r>"));
    const TDOMNode root = Root(doc);
    // The blanks before a, between a and b, and after b would make five children if they counted.
    EXPECT_EQ(root.ChildCount(), 2);
    const TDOMNode a = root.FirstChild();
    EXPECT_EQ(a.NodeName(), u"a");
    EXPECT_EQ(a.FirstChild().NodeValue(), u"  "); // sole content stays
    // This sibling is b, whose CDATA section is reported as plain text.
    EXPECT_EQ(a.NextSibling().FirstChild().NodeType(), TDOMNodeType::ntText);
    // The serialisation still shows the text as read.
    EXPECT_NE(doc.Xml().find("<r>\n  <a>  </a>\n"), std::string::npos) << doc.Xml();
}

TEST(XMLDom, RefusesBadDocuments) {
    // A DOCTYPE is enough for a refusal, even one that declares no entity. The others break
    // well-formedness or the namespace rules: an empty text has no root, and the last has two.
    const char* cases[] = {
        "<!DOCTYPE r><r/>",
        "<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;</r>",
        "<r>&undeclared;</r>",
        "<p:r/>", // unbound prefix
        "<r><a></r>",
        "",
        "<r/><s/>",
    };
    for (const char* text : cases) {
        TXMLDocument doc;
        EXPECT_FALSE(Load(doc, text)) << text;
        // After a refusal the object holds no partial tree: there is no document node and nothing
        // to serialise.
        EXPECT_FALSE(doc.IsLoaded());
        EXPECT_FALSE(doc.Document());
        EXPECT_TRUE(doc.Xml().empty());
    }
}

TEST(XMLDom, ReloadingReplacesTheDocument) {
    TXMLDocument doc;
    ASSERT_TRUE(Load(doc, "<first/>"));
    // The single byte E9 is decoded by the declared encoding to U+00E9, and Xml() writes it as the
    // two UTF-8 bytes C3 A9. The second load needs no clearing by the caller.
    ASSERT_TRUE(Load(doc, "<?xml version='1.0' encoding='ISO-8859-1'?><second>\xE9</second>"));
    EXPECT_EQ(Root(doc).NodeName(), u"second");
    EXPECT_EQ(Root(doc).FirstChild().NodeValue(), u"\u00E9");
    EXPECT_NE(doc.Xml().find("<second>\xC3\xA9</second>"), std::string::npos);
}

TEST(XMLDateTime, WritesLocalTimeWithZ) {
    // With false the clock time is written unchanged and Z merely appended: 14:03:22 stays
    // 14:03:22 in any time zone.
    EXPECT_EQ(DateTimeToXMLTime(EncodeDateTime(2009, 5, 17, 14, 3, 22, 0), false),
              u"2009-05-17T14:03:22.000Z");
    // Year and milliseconds are padded with zeros to four and three digits.
    EXPECT_EQ(DateTimeToXMLTime(EncodeDateTime(1, 1, 2, 0, 0, 0, 999), false),
              u"0001-01-02T00:00:00.999Z");
    const std::u16string biased =
        DateTimeToXMLTime(EncodeDateTime(2009, 5, 17, 14, 3, 22, 0), true);
    // 23 characters of date and time plus 6 of offset, in the form +02:00. The offset depends on
    // the machine's time zone, so just its sign character is checked. The size is asserted first
    // because the index 23 below relies on it.
    ASSERT_EQ(biased.size(), 29u);
    EXPECT_EQ(biased.substr(0, 23), u"2009-05-17T14:03:22.000");
    EXPECT_TRUE(biased[23] == u'+' || biased[23] == u'-');
}
