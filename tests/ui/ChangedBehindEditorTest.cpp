// The whole-file editors save only over the file they read: a file changed, created or
// removed by another writer while an editor is open is left as that writer made it, the
// editor says why and stays open, and an editor opened afresh saves again.
#include <gtest/gtest.h>

#include <QDialog>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "ConfiguredHome.h"
#include "base/Strings.h"
#include "tables/AliasEditor.h"
#include "tables/CatalogEditor.h"
#include "tables/DomainMapEditor.h"
#include "tables/FirewallEditor.h"
#include "tables/GroupEditor.h"
#include "tables/GroupList.h"
#include "tables/UserListObj.h"
#include "ui/AliasDialog.h"
#include "ui/CatalogDialog.h"
#include "ui/DomainMapDialog.h"
#include "ui/FirewallDialog.h"
#include "ui/GroupDialog.h"
#include "ui/KillFileDialog.h"

namespace korvane::ui {
namespace {

// Whole-file read in binary so CRLF pairs compare exactly; a missing file yields an empty string
// because nothing is inserted.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class ChangedBehindEditorTest : public test::ConfiguredHome {
  protected:
    void SetUp() override {
        ConfiguredHome::SetUp();
        home.Write("Staff.grp", "; Subscriptions = Y\r\n; ReadOnly = N\r\n\r\nbob@x.example\r\n");
        home.Write("pub.cat", "OpenUp\r\n/srv/pub/readme.txt\r\n");
        // The group list is read after Staff.grp exists, so the GroupDialog cases can open that
        // list.
        groups.ReadGroups(home.Path());
    }

    UserListObj users{Server()};
    TGroupList groups;
};

TEST_F(ChangedBehindEditorTest, RefusesToSaveOverAnotherWritersChange) {
    using Open = std::function<std::unique_ptr<QDialog>()>;
    auto append = [](const std::string& path, const char* line) {
        // Returns an action that appends the line in binary mode, acting as another writer.
        return [path, line] { std::ofstream(path, std::ios::binary | std::ios::app) << line; };
    };
    auto remove = [](const std::string& path) { return [path] { std::filesystem::remove(path); }; };
    // This suppression file does not exist when its editor opens; the other writer creates it.
    const std::string killFile = home.At("lists/team.sup");

    struct Case {
        const char* what;
        std::string path;
        Open open;
        std::function<void()> otherWriter;
    };
    // Each case pairs an editor factory with a change made after the editor has read its file: an
    // append, a removal, a creation, or a member added through GroupEditor::AddMember, the path a
    // mail subscription takes.
    const Case cases[] = {
        {"domain map changed", DomainMapEditor::FilePath(Server()),
         [&] { return std::make_unique<DomainMapDialog>(Server(), console); },
         append(DomainMapEditor::FilePath(Server()), "mail.example.org = example.org\r\n")},
        {"alias table removed", AliasEditor::FilePath(Server()),
         [&] { return std::make_unique<AliasDialog>(Server(), console, users, groups); },
         remove(AliasEditor::FilePath(Server()))},
        {"firewall changed", FirewallEditor::FilePath(Server()),
         [&] { return std::make_unique<FirewallDialog>(Server(), Config(), console); },
         append(FirewallEditor::FilePath(Server()), "10.0.0.*\r\n")},
        {"suppression file created", killFile,
         [&] { return std::make_unique<KillFileDialog>(killFile, console); },
         [&] { home.Write("lists/team.sup", "spam@x.example\r\n"); }},
        {"list subscribed to by mail", home.At("Staff.grp"),
         [&] { return std::make_unique<GroupDialog>(Server(), console, users, groups, "Staff"); },
         [&] { ASSERT_TRUE(GroupEditor::AddMember(Server(), "Staff", "dave@y.example", {})); }},
        {"list removed", home.At("Staff.grp"),
         [&] { return std::make_unique<GroupDialog>(Server(), console, users, groups, "Staff"); },
         remove(home.At("Staff.grp"))},
        {"catalog changed", home.At("pub.cat"),
         [&] { return std::make_unique<CatalogDialog>(Server(), console, "pub"); },
         append(home.At("pub.cat"), "/srv/pub/new.txt\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console.boxes.clear();
        std::unique_ptr<QDialog> editor = c.open();
        editor->show();
        // The other writer acts after the editor has read the file, so the editor's snapshot no
        // longer matches the disk.
        c.otherWriter();
        const bool existed = std::filesystem::exists(c.path);
        // Existence and bytes are taken after the other writer, so the asserts below check that
        // the refused save left its result untouched.
        const std::string theirs = Bytes(c.path);

        editor->accept();
        ASSERT_EQ(console.boxes.size(), 1u);
        EXPECT_EQ(console.boxes[0].title, "Program Information");
        // The refusal names the path of the file that changed.
        EXPECT_EQ(console.boxes[0].text,
                  text::Format(text::kTableChangedMeanwhile, c.path.c_str()));
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(std::filesystem::exists(c.path), existed);
        EXPECT_EQ(Bytes(c.path), theirs);

        // Opened again, the editor shows the other writer's file and saves it.
        console.boxes.clear();
        // A fresh editor reads the file as the other writer left it, so its save has nothing to
        // conflict with.
        std::unique_ptr<QDialog> again = c.open();
        again->accept();
        EXPECT_EQ(again->result(), QDialog::Accepted);
        EXPECT_TRUE(console.boxes.empty());
    }
}

}  // namespace
}  // namespace korvane::ui
