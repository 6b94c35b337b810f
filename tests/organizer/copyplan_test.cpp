// The plan of a copy: the two author choices side by side, and what the
// copy carries over the picture.
#include "organizer/copyplan.h"

#include "metadata/picture.h"
#include "platform/exceptions.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace lumbrel;

namespace {

// NameCredit and WrittenAuthor get the same three inputs but rank them differently. For the name,
// the picture's author comes first unless it is to be replaced, then the typed one, then the
// table's row. For the copy, a typed author counts only when replacing; otherwise the row's author
// is written, and only where the picture has none or gives its own up. std::nullopt means that no
// author is written. In the case with "X" kept, the pseudonym is still the row's "AP".
TEST(CopyPlan, TheNameCreditsTheTypedAuthorWhileTheCopyIsChangedOnlyWhenAsked) {
    const TCameraRow row{"CanonCanon EOS 40D", "Anna Puig", "AP"};
    const struct {
        const char* picture;
        TAuthorField field;
        bool known;
        const char *nameAuthor, *pseudonym;
        std::optional<std::string> written;
    } cases[] = {
        // A typed author names a copy that has none, but only the table writes it.
        {"", {"Pere Vila", false}, true, "Pere Vila", "Pere", "Anna Puig"},
        {"", {"Pere Vila", false}, false, "Pere Vila", "Pere", std::nullopt},
        {"", {"Pere Vila", true}, true, "Pere Vila", "Pere", "Pere Vila"},
        // The picture's own author stays unless replaced.
        {"X", {"Pere Vila", false}, true, "X", "AP", std::nullopt},
        {"X", {"", true}, true, "Anna Puig", "AP", "Anna Puig"},
        // Replacing with nothing and no row: the name has no author, the copy keeps its own.
        {"X", {"", true}, false, "", "", std::nullopt},
        {"", {"", false}, true, "Anna Puig", "AP", "Anna Puig"},
    };
    for (const auto& c : cases) {
        // A null row stands for a camera that is not in the table.
        const TCameraRow* r = c.known ? &row : nullptr;
        const TNameCredit credit = NameCredit(c.picture, c.field, r);
        EXPECT_EQ(credit.Author, c.nameAuthor) << c.picture << " / " << c.field.Text;
        EXPECT_EQ(credit.Pseudonym, c.pseudonym) << c.picture << " / " << c.field.Text;
        EXPECT_EQ(WrittenAuthor(c.picture, c.field, r), c.written)
            << c.picture << " / " << c.field.Text;
    }
}

// A refused name says why in one sentence: the value that made it when one
// did, else the template to mend.
TEST(CopyPlan, ARefusedNameSaysWhyNamingTheValueThatMadeIt) {
    const std::string dst = "/fotos/dst", source = "/fotos/src/IMG_1.JPG";
    // One byte over the limit of 255, so it is refused as a folder even without an extension.
    const std::string longPart(256, 'a');
    const struct {
        std::string name;
        std::string author; // the author value the name holds
        std::string message;
    } cases[] = {
        {"../fuera/x.jpg", "",
         "El nombre \"../fuera/x.jpg\" queda fuera de la carpeta destino \"/fotos/dst\". Ponga "
         "una plantilla válida (\"Máscara del nombre de archivo\") en Lumbrelset."},
        {"../Pere/x.jpg", "Pere",
         "El valor \"Pere\" (autor) no sirve para un nombre: el nombre \"../Pere/x.jpg\" queda "
         "fuera de la carpeta destino \"/fotos/dst\"."},
        {"2024/.", "",
         "El nombre \"2024/.\" no nombra ningún archivo. Ponga una plantilla válida (\"Máscara "
         "del nombre de archivo\") en Lumbrelset."},
        {"2024/" + longPart + ".jpg", longPart,
         "El valor \"" + longPart + "\" (autor) no sirve para un nombre: el nombre \"2024/" +
             longPart + ".jpg\" tiene una parte de más de 255 bytes."},
        {longPart + "/x.jpg", "",
         "El nombre \"" + longPart +
             "/x.jpg\" tiene una parte de más de 255 bytes. Ponga una plantilla válida "
             "(\"Máscara del nombre de archivo\") en Lumbrelset."},
        {source, "",
         "La plantilla de nombre da la ruta del propio archivo. Ponga una plantilla válida "
         "(\"Máscara del nombre de archivo\") en Lumbrelset."},
    };
    for (const auto& c : cases) {
        TCopyPlan plan;
        plan.Name = c.name;
        // In the last case the name is the absolute source path, so Target becomes
        // "/fotos/dst//fotos/src/IMG_1.JPG"; the expected message still speaks of the picture's
        // own path.
        plan.Target = dst + "/" + c.name;
        // CheckPlannedName can blame a value only if the plan carries it here. When it is empty,
        // the message asks for a valid template instead.
        plan.NameValues.author = c.author;
        try {
            CheckPlannedName(plan, source, dst);
            // Unlike FAIL, this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << c.name << " was taken";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(CopyPlan, PlanOfAPictureWithoutAuthorNotesItsOriginalNameAndApplies) {
    test::TempDir dir;
    const std::string ini = dir / "Lumbrel.ini", dst = dir / "dst";
    test::WriteFileBytes(ini, "[opcions]\nnom_a_gravar={yyyy}/{autor}.jpg\n");
    const std::string source = dir / "IMG_0001.JPG";
    std::filesystem::copy_file(test::DataFile("samples/Canon_40D.jpg"), source);
    // With no rows in the table and a typed author that does not replace, "Pere" goes into the
    // name, but plan.Author stays unset.
    TCameraTable none;
    none.CreateDataSet();
    const TPlannedPicture picture = PlanPicture(source, {ini, dst, {"Pere", false}}, none);
    const TCopyPlan& plan = picture.Plan;
    EXPECT_EQ(plan.Name, "2008/Pere.JPG");
    EXPECT_EQ(plan.Target, dst + "/2008/Pere.JPG");
    EXPECT_FALSE(plan.Times.FromFile);
    EXPECT_TRUE(plan.HasFileTime);
    EXPECT_EQ(plan.Author, std::nullopt);
    ASSERT_TRUE(plan.Comments);
    // The copy is called "Pere.JPG", so the comment is what keeps the source's file name.
    EXPECT_EQ(*plan.Comments, u" Original:IMG_0001.JPG");
    EXPECT_NO_THROW(CheckPlannedName(plan, source, dst));
    // The same plan is refused against another folder, because its Target lies under dst. The
    // folder passed here must be the one the plan was made for.
    EXPECT_THROW(CheckPlannedName(plan, source, dir / "elsewhere"), EInOutError);

    TPictureMetadata metadata;
    metadata.ReadFromFile(source);
    // ApplyPlan works on metadata already read from the source, so ReadFromFile has to come first.
    ApplyPlan(plan, metadata);
    EXPECT_EQ(metadata.Comments(), u" Original:IMG_0001.JPG");
}

} // namespace
