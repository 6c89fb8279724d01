// The suppression editor's side: loading entries, typed entries and saving under the comments.
#include "tables/KillFileEditor.h"

#include <gtest/gtest.h>

#include "TablesHome.h"

namespace korvane::test {
namespace {

using KillFileEditorTest = TablesHome;

TEST_F(KillFileEditorTest, LoadAndSaveUnderTheCommentBlock) {
    home.Write("list.sup", "# old comment\r\n\r\nSpammer@Example.com\nbad@x.example\r\n");
    std::vector<std::string> entries = KillFileEditor::Load(home.At("list.sup"));
    EXPECT_EQ(entries, (std::vector<std::string>{"Spammer@Example.com", "bad@x.example"}));
    EXPECT_TRUE(KillFileEditor::Load(home.At("missing.sup")).empty());

    // The comment block is the one start-up writes into a new global file.
    const std::string header = home.Read("killfile.sup");
    ASSERT_EQ(header.substr(0, 33), "# Message Suppression/Kill File\r\n");
    EXPECT_EQ(KillFileEditor::Header(), header);

    entries.push_back("new@y.example");
    ASSERT_TRUE(KillFileEditor::Save(home.At("list.sup"), entries));
    EXPECT_EQ(home.Read("list.sup"),
              header + "Spammer@Example.com\r\nbad@x.example\r\nnew@y.example\r\n");

    // An entry that would break its line is refused and the file stays as it was.
    EXPECT_FALSE(KillFileEditor::Save(home.At("list.sup"), {"a@b\r\nc@d"}));
    EXPECT_EQ(KillFileEditor::Load(home.At("list.sup")).size(), 3u);
}

TEST_F(KillFileEditorTest, TypedEntries) {
    EXPECT_EQ(KillFileEditor::EntryFor("  spam@x.example "), "spam@x.example");
    EXPECT_EQ(KillFileEditor::EntryFor("   "), "");
    EXPECT_EQ(KillFileEditor::EntryFor("#x@y"), "");
}

}  // namespace
}  // namespace korvane::test
