// MBF: the property lines of a mailbox-format file.
#include "services/MBF.h"

#include <gtest/gtest.h>

#include "ServicesFixture.h"
#include "base/FileHelpers.h"
#include "base/Strings.h"

namespace korvane {
namespace {

using MbfTest = test::ServicesTest;

// One property case. Tests expect "KV" and "MSG" as the message prefix and extension, and empty
// attachment values, whenever the file or a setting is missing.
struct MbfCase {
    const char* name;
    const char* fileName;  // as on disk; nullptr: no file
    const char* text;
    const char* format;  // as asked for
    const char* msgPrefix;
    const char* msgExt;
    const char* attachPrefix;
    const char* attachExt;
};

// Property lines have the form ";key = value" at the very start of a line, with keys in any case.
// The value ends at the first space. Prefixes are cut to 4 characters and extensions to 3. A value
// containing '/' is ignored, and a later setting replaces an earlier one.
TEST_F(MbfTest, PropertyTable) {
    const std::vector<MbfCase> cases = {
        {"missing file", nullptr, "", "NOSUCH", "KV", "MSG", "", ""},
        {"no property lines", "plain.mbf", "# comment\n$HEADERS$\n\n$BODY$\n", "plain", "KV", "MSG",
         "", ""},
        {"long prefix is cut", "cut.mbf", "; msg-prefix = ABCDEF\n", "cut", "ABCD", "MSG", "", ""},
        {"all four", "all.mbf",
         ";msg-prefix=GW\n;msg-ext=TXT\n;attach-prefix=AT\n;attach-ext=BIN\n", "all", "GW", "TXT",
         "AT", "BIN"},
        {"cut lengths", "len.mbf",
         "; msg-ext = HTML\n; attach-prefix = LONGER\n; attach-ext = JPEG\n", "len", "KV", "HTM",
         "LONG", "JPE"},
        {"keys ignore case", "keys.mbf", "; MSG-PREFIX = Up\n; Msg-Ext = doc\n", "keys", "Up",
         "doc", "", ""},
        {"value cut at a space", "space.mbf", "; attach-prefix = AB CD\n", "space", "KV", "MSG",
         "AB", ""},
        {"spaces before the =", "eq.mbf", ";   msg-ext     =    EML   \n", "eq", "KV", "EML", "",
         ""},
        {"line without = is no property", "noeq.mbf", "; msg-prefix XY\n", "noeq", "KV", "MSG", "",
         ""},
        {"unknown key", "unk.mbf", "; other = 1\n", "unk", "KV", "MSG", "", ""},
        {"not at the line start", "indent.mbf", " ; msg-prefix = XX\n", "indent", "KV", "MSG", "",
         ""},
        {"file name in upper case", "UPPER.MBF", "; msg-ext = UPX\n", "upper", "KV", "UPX", "", ""},
        {"file name in mixed case", "MiXeD.mBf", "; msg-ext = MIX\n", "MIXED", "KV", "MIX", "", ""},
        {"value with a slash is not taken", "slash.mbf", "; msg-prefix = ../x\n; msg-ext = a/b\n",
         "slash", "KV", "MSG", "", ""},
        {"last setting wins", "twice.mbf", "; msg-ext = ONE\n; msg-ext = TWO\n", "twice", "KV",
         "TWO", "", ""},
    };
    for (const MbfCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a file name, no template is written, so the default values must come back.
        if (c.fileName) {
            ASSERT_TRUE(WriteTextFile(home.At(c.fileName), c.text));
        }
        // MBF is built from the directory and the format name as asked for. The file's name on
        // disk may differ in case, as the upper- and mixed-case rows show.
        MBF mbf(home.Path(), c.format);
        EXPECT_EQ(mbf.GetMsgPrefix(), c.msgPrefix);
        EXPECT_EQ(mbf.GetMsgExt(), c.msgExt);
        EXPECT_EQ(mbf.GetAttachPrefix(), c.attachPrefix);
        EXPECT_EQ(mbf.GetAttachExt(), c.attachExt);
    }
}

TEST_F(MbfTest, DefaultRfc822Format) {
    ASSERT_TRUE(WriteTextFile(home.At("rfc822.mbf"), text::kDefaultRfc822Mbf));
    MBF mbf(home.Path(), "RFC822");
    EXPECT_EQ(mbf.GetMsgPrefix(), "KV");
    EXPECT_EQ(mbf.GetMsgExt(), "MSG");
    // TemplatePath returns the file's full path under the given directory.
    EXPECT_EQ(MBF::TemplatePath(home.Path(), "RFC822"), home.At("rfc822.mbf"));
}

// Lookup ignores case but returns the name as it is on disk. Empty names, unknown names, names
// with a subdirectory and names starting with ".." all give an empty path.
TEST_F(MbfTest, TemplatePath) {
    ASSERT_TRUE(WriteTextFile(home.At("Gate.MBF"), "$BODY$\n"));
    EXPECT_EQ(MBF::TemplatePath(home.Path(), "gate"), home.At("Gate.MBF"));
    EXPECT_EQ(MBF::TemplatePath(home.Path(), "GATE"), home.At("Gate.MBF"));
    EXPECT_EQ(MBF::TemplatePath(home.Path(), "none"), "");
    EXPECT_EQ(MBF::TemplatePath(home.Path(), ""), "");
    home.Write("sub/inner.mbf", "$BODY$\r\n");
    // inner.mbf exists, but a name with a directory part is not followed.
    EXPECT_EQ(MBF::TemplatePath(home.Path(), "sub/inner"), "");
    EXPECT_EQ(MBF::TemplatePath(home.Path(), "../x"), "");
}

}  // namespace
}  // namespace korvane
