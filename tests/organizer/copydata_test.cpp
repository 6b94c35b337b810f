// "Datos de la copia": its keys, the keywords and the copyright's
// placeholders, the job code in names, and what a plan carries of them.
#include "organizer/copydata.h"

#include "metadata/mediafile.h"
#include "metadata/sidecar.h"
#include "organizer/copyplan.h"
#include "platform/exceptions.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace lumbrel;

namespace {

TEST(CopyData, KeysReadBackAsWrittenAndUnsetKeysAreEmpty) {
    test::TempDir dir;
    const std::string ini = dir / "Lumbrel.ini";
    test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar=x\n");
    // An ini with other keys but none of the copy data compares equal to a default TCopyData.
    EXPECT_EQ(ReadCopyData(ini), TCopyData{});
    // Nothing to change: the file keeps its lines.
    WriteCopyData(ini, {});
    EXPECT_EQ(test::ReadFileBytes(ini), "[opcions]\nnom_a_gravar=x\n");
    const TCopyData data{"© {yyyy} {Autor}", true, "Agència Llum", "boda; Girona", "J-7"};
    WriteCopyData(ini, data);
    EXPECT_EQ(ReadCopyData(ini), data);
    WriteJobCode(ini, "J-8");
    EXPECT_EQ(ReadCopyData(ini).JobCode, "J-8");
}

// Only the semicolon separates, so "Girona, 2024" stays one keyword. Repeats are compared after
// trimming and with case, so the second "boda" goes while "BODA" stays, and the first occurrence
// sets the order.
TEST(CopyData, KeywordsAreTrimmedWithoutEmptyOnesOrRepeats) {
    const struct {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {" ; ;", {}},
        {"a;b;c", {"a", "b", "c"}},
        {" boda ;Girona, 2024;; boda;BODA ", {"boda", "Girona, 2024", "BODA"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitKeywords(c.text), c.words) << c.text;
}

TEST(CopyData, CopyrightPlaceholdersTakeTheAuthorAndTheCaptureYear) {
    const TDateTime capture = EncodeDateTime(2024, 5, 1, 10, 20, 30, 0);
    const struct {
        const char *tmpl, *author, *text;
    } cases[] = {
        {"© {yyyy} {Autor}", "Joan Serra", "© 2024 Joan Serra"},
        {"(c) {YYYY} {autor}. Todos los derechos reservados", "Anna",
         "(c) 2024 Anna. Todos los derechos reservados"},
        // No author: no dangling blank.
        {"© {yyyy} {Autor}", "", "© 2024"},
        // An author's text is not searched for placeholders.
        {"{Autor}", "Estudi {yyyy}", "Estudi {yyyy}"},
        {"Sin marcadores", "Joan", "Sin marcadores"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FillCopyright(c.tmpl, c.author, capture), c.text) << c.tmpl;
}

// Slashes in the template make folders, but those in the job code must not: "../a/b" becomes
// "_.._a_b", one name part that cannot climb out of the destination. An empty code leaves nothing
// in its place, and the placeholder's name is matched in either case.
TEST(CopyData, TheJobCodeFillsItsPlaceholderSafely) {
    TNameValues v;
    v.capture = EncodeDateTime(2024, 5, 1, 10, 20, 30, 0);
    v.job = "BODA-07";
    EXPECT_EQ(FillPlaceholders("{codigo}/{yyyy}{mm}{dd}_{CODIGO}", v), "BODA-07/20240501_BODA-07");
    v.job = "../a/b";
    EXPECT_EQ(FillPlaceholders("{codigo}/x", v), "_.._a_b/x");
    v.job = "";
    EXPECT_EQ(FillPlaceholders("x{codigo}y", v), "xy");
    EXPECT_TRUE(PlaceholdersIn("{Codigo}").Has(TPlaceholder::JobCode));
}

// Gives each test its own copy of the sample picture and a table with a row for that picture's
// camera. dir has to stay the first member, since ini and source are initialised from it in
// declaration order.
struct TPlanFixture : ::testing::Test {
    test::TempDir dir;
    std::string ini = dir / "Lumbrel.ini";
    std::string source = dir / "IMG_0001.JPG";
    TCameraTable table;
    void SetUp() override {
        std::filesystem::copy_file(test::DataFile("samples/Canon_40D.jpg"), source);
        table.CreateDataSet();
        table.AppendRecord("CanonCanon EOS 40D", "Anna Puig", "AP");
    }
};

TEST_F(TPlanFixture, APlanCarriesTheTemplateWithTheCopysAuthorAndYear) {
    test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar={codigo}/{yyyy}_{mot}.jpg\n"
                              "Copyright=© {yyyy} {Autor}\nCredit=Agència\n"
                              "ParaulesClau=boda;exterior;boda\nCodiFeina=BODA-07\n");
    // Nothing is typed here and the picture has no author of its own, so both the author and {mot}
    // come from the table's row, "Anna Puig" and "AP".
    const TCopyPlan plan = PlanPicture(source, {ini, dir / "dst"}, table).Plan;
    // The template says ".jpg", but the name ends in ".JPG" as the source's does.
    EXPECT_EQ(plan.Name, "BODA-07/2008_AP.JPG");
    EXPECT_EQ(plan.Tags.Copyright, u"© 2008 Anna Puig");
    EXPECT_FALSE(plan.Tags.ReplaceCopyright);
    EXPECT_EQ(plan.Tags.Credit, u"Agència");
    EXPECT_EQ(plan.Tags.Keywords, (std::vector<std::u16string>{u"boda", u"exterior"}));
    EXPECT_EQ(plan.Tags.JobCode, u"BODA-07");
    // The run's own data replaces the keys; a typed, replacing author is the copyright's.
    TPlanSettings run{ini, dir / "dst", {"Pere Vila", true}};
    run.Data = TCopyData{"© {Autor}", true, "", "", "J-1"};
    const TCopyPlan typed = PlanPicture(source, run, table).Plan;
    // {mot} now follows the typed author, "Pere", and no longer the "AP" of the camera's row.
    EXPECT_EQ(typed.Name, "J-1/2008_Pere.JPG");
    EXPECT_EQ(typed.Tags.Copyright, u"© Pere Vila");
    EXPECT_TRUE(typed.Tags.ReplaceCopyright);
    // Empty fields in run.Data count as values: the ini's "Agència" and its keywords do not fill
    // them in.
    EXPECT_TRUE(typed.Tags.Credit.empty());
    EXPECT_TRUE(typed.Tags.Keywords.empty());
}

TEST_F(TPlanFixture, NoKeysNoTags) {
    test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar={yyyy}_{mot}.jpg\n");
    EXPECT_TRUE(PlanPicture(source, {ini, dir / "dst"}, table).Plan.Tags.Empty());
}

TEST_F(TPlanFixture, AJobCodeThatMakesABadNameIsNamed) {
    test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar={codigo}.jpg\n");
    TPlanSettings run{ini, dir / "dst"};
    // Gives run.Data a value first, which the -> on the next line needs.
    run.Data = TCopyData{};
    // With ".jpg" the name is one part of 304 bytes, over the limit of 255.
    run.Data->JobCode = std::string(300, 'j');
    const TCopyPlan plan = PlanPicture(source, run, table).Plan;
    try {
        CheckPlannedName(plan, source, dir / "dst");
        FAIL() << "a name part over 255 bytes was taken";
    } catch (const EInOutError& e) {
        // The message has to point at the job code as the cause, not at the template.
        EXPECT_NE(std::string(e.what()).find("(código)"), std::string::npos) << e.what();
    }
}

TEST(CopyData, ASidecarGetsTheTemplateAndKeepsItsOwnCopyright) {
    TSidecarValues values;
    values.Tags.Copyright = u"© 2024 Joan";
    values.Tags.Credit = u"Agència";
    values.Tags.Keywords = {u"boda", u"exterior"};
    values.Tags.JobCode = u"J-7";
    // An empty first argument means there is no sidecar yet, so all the tags must appear in the
    // text that is built.
    const std::string fresh = BuildSidecar("", values).Text;
    for (const char* part :
         {"<dc:rights>", "© 2024 Joan", "<photoshop:Credit>Agència<", "<rdf:li>boda</rdf:li>",
          "<rdf:li>exterior</rdf:li>", "<photoshop:TransmissionReference>J-7<"})
        EXPECT_NE(fresh.find(part), std::string::npos) << part << "\n" << fresh;
    const std::string card =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:rights><rdf:Alt><rdf:li "
        "xml:lang=\"x-default\">Mine</rdf:li></rdf:Alt></dc:rights><dc:subject><rdf:Bag><rdf:li>"
        "boda</rdf:li></rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>";
    const std::string merged = BuildSidecar(card, values).Text;
    EXPECT_NE(merged.find("Mine"), std::string::npos) << merged;
    EXPECT_EQ(merged.find("© 2024 Joan"), std::string::npos) << merged;
    // The first and the last occurrence are the same one, so the keyword present in both the
    // sidecar and the values is not written twice.
    EXPECT_EQ(merged.find("<rdf:li>boda</rdf:li>"), merged.rfind("<rdf:li>boda</rdf:li>"));
    values.Tags.ReplaceCopyright = true;
    EXPECT_NE(BuildSidecar(card, values).Text.find("© 2024 Joan"), std::string::npos);
}

} // namespace
