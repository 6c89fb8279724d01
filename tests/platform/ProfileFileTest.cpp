/*
 * Checks ProfileFile's reading and rewriting of INI-style files. Parameterised tables pair file
 * contents with the expected value, or with the exact file bytes after a write or removal. Names
 * match without regard to case and with surrounding blanks ignored, and the first matching section
 * and key win. Every call goes back to the file on disk, so hand edits, removals and writes
 * through other objects are seen at once. A write keeps every unrelated byte, the file's
 * permissions and any symlink, and it never replaces a file that could not be read.
 */
#include "platform/ProfileFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "TestHome.h"

namespace korvane::platform {
namespace {

using test::TestHome;

// ---- reading -----------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::string content;
    const char* section;
    const char* key;
    // The longest value GetString may return; a default that is too long is cut to this length as
    // well.
    std::size_t max;
    // "DEF" here means the lookup fell back to the default passed by the test.
    std::string expected;
};

// Prints only the case name, so that gtest's report of a failing parameter stays readable.
std::ostream& operator<<(std::ostream& os, const ReadCase& c) {
    return os << c.name;
}

class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

// Each case writes its own file into a fresh TestHome and reads it through a new object.
TEST_P(ProfileRead, GivesValueOrDefault) {
    TestHome home;
    const ReadCase& c = GetParam();
    home.Write("t.ini", c.content);
    ProfileFile f(home.At("t.ini"));
    EXPECT_EQ(f.GetString(c.section, c.key, "DEF", c.max), c.expected);
}

// The length is passed explicitly because the text holds a NUL, and a length-less construction
// would stop there.
const std::string kNul("[S]\r\nK=ab\0cd\r\nL=x\r\n", 20);

// Rules the cases below pin down. Only the first section with a given name is searched, so a key
// found only in a repeated section gives the default. Lines before any section, lines with no '=',
// and lines starting with ';' are never keys. Quotes are stripped only when they are balanced. A
// NUL or a lone CR ends the value's text, yet the following line is still read as usual.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRead,
    ::testing::Values(
        ReadCase{"Plain", "[Domain]\r\nDomainName=example.org\r\n", "Domain", "DomainName", 255,
                 "example.org"},
        ReadCase{"SectionAndKeyIgnoreCase", "[DoMaIn]\r\nDOMAINNAME=x\r\n", "domain", "domainname",
                 255, "x"},
        ReadCase{"FirstKeyWins", "[S]\r\nK=1\r\nk=2\r\n", "S", "K", 255, "1"},
        ReadCase{"FirstSectionWins", "[S]\r\nA=1\r\n[s]\r\nA=2\r\nB=3\r\n", "S", "A", 255, "1"},
        ReadCase{"KeyOnlyInDuplicateSection", "[S]\r\nA=1\r\n[S]\r\nB=3\r\n", "S", "B", 255, "DEF"},
        ReadCase{"MissingSection", "[T]\r\nK=1\r\n", "S", "K", 255, "DEF"},
        ReadCase{"MissingKey", "[S]\r\nJ=1\r\n", "S", "K", 255, "DEF"},
        ReadCase{"KeyInOtherSection", "[S]\r\nJ=1\r\n[T]\r\nK=2\r\n", "S", "K", 255, "DEF"},
        ReadCase{"KeyBeforeAnySection", "K=1\r\n[S]\r\n", "S", "K", 255, "DEF"},
        ReadCase{"EmptyFile", "", "S", "K", 255, "DEF"},
        ReadCase{"LfOnly", "[S]\nA=1\nK=two words\n", "S", "K", 255, "two words"},
        ReadCase{"NoFinalLineEnd", "[S]\r\nK=last", "S", "K", 255, "last"},
        ReadCase{"BlanksAroundKeyAndValue", "  [ S ]  \r\n  K  =  v w  \r\n", "S", "K", 255, "v w"},
        ReadCase{"EmptyValueIsNotDefault", "[S]\r\nK=\r\n", "S", "K", 255, ""},
        ReadCase{"ValueWithEquals", "[S]\r\nK=a=b\r\n", "S", "K", 255, "a=b"},
        ReadCase{"DoubleQuotes", "[S]\r\nK=\"a b \"\r\n", "S", "K", 255, "a b "},
        ReadCase{"SingleQuotes", "[S]\r\nK='x'\r\n", "S", "K", 255, "x"},
        ReadCase{"UnbalancedQuoteKept", "[S]\r\nK=\"x\r\n", "S", "K", 255, "\"x"},
        ReadCase{"CutToMax", "[S]\r\nK=abcdefgh\r\n", "S", "K", 5, "abcde"},
        ReadCase{"DefaultCutToMax", "", "S", "K", 2, "DE"},
        ReadCase{"KeyWithoutEquals", "[S]\r\nK\r\nL=1\r\n", "S", "K", 255, "DEF"},
        ReadCase{"CommentLineIsNoKey", "[S]\r\n;K=c\r\nK=v\r\n", "S", "K", 255, "v"},
        ReadCase{"GarbageIgnored", "@@@ junk\r\n\x01\x02\r\n[S]\r\nnoise line\r\nK=v\r\n", "S", "K",
                 255, "v"},
        ReadCase{"NulEndsLineText", kNul, "S", "K", 255, "ab"},
        ReadCase{"StrayCrEndsLineText", "[S]\r\nK=ab\rcd\r\nL=x\r\n", "S", "K", 255, "ab"},
        ReadCase{"LineAfterNul", kNul, "S", "L", 255, "x"}));

TEST(ProfileFile, HasKeyAndKeysInFileOrder) {
    TestHome home;
    // The section holds a plain key, a commented-out key, a line with no '=', and a key with an
    // empty value.
    home.Write("t.ini", "[S]\r\nB=1\r\n;C=2\r\nnovalue\r\na=\r\n[T]\r\nX=1\r\n");
    ProfileFile f(home.At("t.ini"));
    EXPECT_TRUE(f.HasKey("s", "b"));
    // A key with an empty value still exists; HasKey matches the file's "a" despite the different
    // case.
    EXPECT_TRUE(f.HasKey("S", "A"));
    EXPECT_FALSE(f.HasKey("S", "novalue"));
    EXPECT_FALSE(f.HasKey("S", "C"));
    EXPECT_FALSE(f.HasKey("S", "X"));
    // GetKeys keeps the spelling and order found in the file, and it skips the comment and the
    // line without '='.
    EXPECT_EQ(f.GetKeys("S"), (std::vector<std::string>{"B", "a"}));
    EXPECT_TRUE(f.GetKeys("missing").empty());
}

TEST(ProfileFile, EveryReadSeesTheFileAsItIsNow) {
    // Edits by hand (in place, same size, at once), by replacement and by removal all show at
    // the next read, whatever the object read before; a copy sees them too.
    TestHome home;
    home.Write("t.ini", "[S]\r\nK=1\r\n");
    ProfileFile f(home.At("t.ini"));
    // The copy is taken before any read, and it follows the file just as the original does.
    ProfileFile copy = f;
    EXPECT_EQ(f.GetString("S", "K", ""), "1");
    {
        std::fstream inPlace(home.At("t.ini"), std::ios::in | std::ios::out | std::ios::binary);
        // Offset 7 is the '1' in "[S]\r\nK=1": five bytes for the section line, then "K=".
        inPlace.seekp(7);
        inPlace.put('2');
    }
    EXPECT_EQ(f.GetString("S", "K", ""), "2");
    EXPECT_EQ(copy.GetString("S", "K", ""), "2");
    home.Write("t.ini", "[S]\r\nK=3\r\nL=4\r\n");
    EXPECT_EQ(f.GetString("S", "K", ""), "3");
    EXPECT_EQ(f.GetKeys("S"), (std::vector<std::string>{"K", "L"}));
    std::filesystem::remove(home.At("t.ini"));
    // Once the file is gone, GetString falls back to its default and HasKey is false.
    EXPECT_EQ(f.GetString("S", "K", "gone"), "gone");
    EXPECT_FALSE(f.HasKey("S", "K"));
}

// ---- writing -----------------------------------------------------------------------------

enum class Op { Write, RemoveKey, RemoveSection };

struct WriteCase {
    const char* name;
    std::string before;
    Op op;
    const char* section;
    const char* key;
    // The value is null for removals, and the key is also null when a whole section is removed.
    const char* value;
    // These are the exact bytes expected on disk afterwards, line endings included.
    std::string after;
};

std::ostream& operator<<(std::ostream& os, const WriteCase& c) {
    return os << c.name;
}

class ProfileWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, FileBytesAfterwards) {
    TestHome home;
    const WriteCase& c = GetParam();
    home.Write("t.ini", c.before);
    ProfileFile f(home.At("t.ini"));
    bool ok = false;
    // Every case, removals of missing names included, expects the operation to report success.
    switch (c.op) {
        case Op::Write:
            ok = f.WriteString(c.section, c.key, c.value);
            break;
        case Op::RemoveKey:
            ok = f.RemoveKey(c.section, c.key);
            break;
        case Op::RemoveSection:
            ok = f.RemoveSection(c.section);
            break;
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(home.Read("t.ini"), c.after);
}

// Five bytes for "[A]\r\n", seven for the line holding the NUL and five for "Y=1\r\n" make 17.
const std::string kNulBefore("[A]\r\nX=a\0b\r\nY=1\r\n", 17);
const std::string kNulAfter("[A]\r\nX=a\0b\r\nY=2\r\n", 17);

// Rules the cases below pin down. A rewritten key line loses its surrounding blanks, while every
// other line keeps its bytes. A new key goes after the section's last non-empty line, ahead of any
// blank lines. A new section starts after one blank line. Any rewrite turns LF endings into CR LF,
// but an unchanged value or a missing name leaves the file untouched. Removing a section also
// removes its trailing blank lines and every other section of the same name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWrite,
    ::testing::Values(
        WriteCase{"ReplaceInPlaceKeepsOtherLines",
                  "; head \r\n[A]\r\n  X = 1\r\n  keep me  \r\n;X=c\r\n[B]\r\nY=2\r\n", Op::Write,
                  "a", "x", "9", "; head \r\n[A]\r\nX=9\r\n  keep me  \r\n;X=c\r\n[B]\r\nY=2\r\n"},
        WriteCase{"ReplaceFirstOfDuplicateKeys", "[A]\r\nX=1\r\nX=2\r\n", Op::Write, "A", "X", "3",
                  "[A]\r\nX=3\r\nX=2\r\n"},
        WriteCase{"NewKeyAfterLastNonEmptyLine", "[A]\r\nX=1\r\n; note\r\n\r\n\r\n[B]\r\nY=2\r\n",
                  Op::Write, "A", "Z", "3",
                  "[A]\r\nX=1\r\n; note\r\nZ=3\r\n\r\n\r\n[B]\r\nY=2\r\n"},
        WriteCase{"NewKeyInEmptySection", "[A]\r\n[B]\r\nY=2\r\n", Op::Write, "A", "Z", "3",
                  "[A]\r\nZ=3\r\n[B]\r\nY=2\r\n"},
        WriteCase{"NewKeyInLastSection", "[A]\r\nX=1\r\n[B]\r\nY=2\r\n", Op::Write, "B", "Z", "3",
                  "[A]\r\nX=1\r\n[B]\r\nY=2\r\nZ=3\r\n"},
        WriteCase{"NewSectionAtEnd", "[A]\r\nX=1\r\n", Op::Write, "B", "Y", "2",
                  "[A]\r\nX=1\r\n\r\n[B]\r\nY=2\r\n"},
        WriteCase{"NewFile", "", Op::Write, "S", "K", "v", "[S]\r\nK=v\r\n"},
        WriteCase{"LfOnlyBecomesCrLf", "[A]\nX=1\nY=2\n", Op::Write, "A", "X", "5",
                  "[A]\r\nX=5\r\nY=2\r\n"},
        WriteCase{"NoFinalLineEnd", "[A]\r\nX=1", Op::Write, "A", "Y", "2",
                  "[A]\r\nX=1\r\nY=2\r\n"},
        WriteCase{"DuplicateSectionWritesFirst", "[A]\r\nX=1\r\n[a]\r\nX=2\r\n", Op::Write, "A",
                  "X", "3", "[A]\r\nX=3\r\n[a]\r\nX=2\r\n"},
        WriteCase{"KeyLineWithoutEqualsGetsValue", "[A]\r\nX\r\nY=1\r\n", Op::Write, "A", "X", "1",
                  "[A]\r\nX=1\r\nY=1\r\n"},
        WriteCase{"GarbageKept", "junk!\r\n[A]\r\n???\r\nX=1\r\n", Op::Write, "A", "X", "2",
                  "junk!\r\n[A]\r\n???\r\nX=2\r\n"},
        WriteCase{"UnchangedValueLeavesFileAlone", "[A]\nX=1\n", Op::Write, "A", "X", "1",
                  "[A]\nX=1\n"},
        WriteCase{"LineWithNulKeptByteForByte", kNulBefore, Op::Write, "A", "Y", "2", kNulAfter},
        WriteCase{"RemoveKey", "[A]\r\nX=1\r\nY=2\r\n[B]\r\nX=3\r\n", Op::RemoveKey, "a", "x",
                  nullptr, "[A]\r\nY=2\r\n[B]\r\nX=3\r\n"},
        WriteCase{"RemoveMissingKeyLeavesFile", "[A]\nX=1\n", Op::RemoveKey, "A", "Q", nullptr,
                  "[A]\nX=1\n"},
        WriteCase{"RemoveSection", "[A]\r\nX=1\r\n[B]\r\nY=2\r\n\r\n[C]\r\nZ=3\r\n",
                  Op::RemoveSection, "b", nullptr, nullptr, "[A]\r\nX=1\r\n[C]\r\nZ=3\r\n"},
        WriteCase{"RemoveLastSection", "[A]\r\nX=1\r\n[B]\r\nY=2", Op::RemoveSection, "B", nullptr,
                  nullptr, "[A]\r\nX=1\r\n"},
        WriteCase{"RemoveRepeatedSection", "[B]\r\nY=1\r\n[A]\r\nX=1\r\n[b]\r\nY=2\r\n",
                  Op::RemoveSection, "B", nullptr, nullptr, "[A]\r\nX=1\r\n"},
        WriteCase{"RemoveMissingSectionLeavesFile", "[A]\nX=1\n", Op::RemoveSection, "Q", nullptr,
                  nullptr, "[A]\nX=1\n"}));

TEST(ProfileFile, RemovingFromMissingFileCreatesNothing) {
    TestHome home;
    ProfileFile f(home.At("none.ini"));
    // Removing from a file that does not exist counts as success.
    EXPECT_TRUE(f.RemoveKey("S", "K"));
    EXPECT_TRUE(f.RemoveSection("S"));
    // Neither removal creates the file.
    EXPECT_FALSE(home.Exists("none.ini"));
}

TEST(ProfileFile, WrittenValueReadsBack) {
    TestHome home;
    ProfileFile f(home.At("t.ini"));
    ASSERT_TRUE(f.WriteString("Domain", "DomainName", "example.org"));
    // The second write matches the existing section and key despite their different case, and it
    // updates them in place.
    ASSERT_TRUE(f.WriteString("domain", "domainname", "example.net"));
    EXPECT_EQ(f.GetString("DOMAIN", "DOMAINNAME", ""), "example.net");
    // The key keeps the spelling it was first written with.
    EXPECT_EQ(home.Read("t.ini"), "[Domain]\r\nDomainName=example.net\r\n");
    // Blanks around names are not part of them.
    ASSERT_TRUE(f.WriteString(" Domain ", "\tGatewayName ", "gw"));
    ASSERT_TRUE(f.WriteString("Domain", "GatewayName", "gw2"));
    EXPECT_EQ(f.GetString(" domain", "gatewayname ", ""), "gw2");
    EXPECT_EQ(home.Read("t.ini"), "[Domain]\r\nDomainName=example.net\r\nGatewayName=gw2\r\n");
    // Whatever is written reads back as itself: blanks at its ends and quotes around it are
    // kept by storing it in quotes.
    for (const char* value : {"  padded ", "\"quoted\"", "'x'", "''", "\"", "a \"b\" c", ""}) {
        ASSERT_TRUE(f.WriteString("Odd", "Value", value));
        EXPECT_EQ(f.GetString("Odd", "Value", "DEF"), value) << value;
    }
}

// A value with line breaks must not smuggle further keys or sections into the file.
TEST(ProfileFile, LineBreaksInValueCannotAddLines) {
    TestHome home;
    home.Write("t.ini", "[A]\r\nX=1\r\n[Domain]\r\nGatewayName=good\r\n");
    ProfileFile f(home.At("t.ini"));
    // The three values break their lines with CR LF, with LF alone and with a lone CR.
    for (const char* evil :
         {"v\r\n[Domain]\r\nGatewayName=evil", "v\n[Domain]\nGatewayName=evil", "v\r[Domain]"}) {
        SCOPED_TRACE(evil);
        // Only the text before the first line break is stored, which is why the file bytes come
        // out the same on every pass.
        f.WriteString("A", "X", evil);
        EXPECT_EQ(f.GetString("A", "X", ""), "v");
        EXPECT_EQ(f.GetString("Domain", "GatewayName", ""), "good");
        EXPECT_EQ(home.Read("t.ini"), "[A]\r\nX=v\r\n[Domain]\r\nGatewayName=good\r\n");
    }
}

TEST(ProfileFile, UnusableSectionOrKeyNamesAreRefused) {
    TestHome home;
    const std::string before = "[A]\r\nX=1\r\n";
    home.Write("t.ini", before);
    ProfileFile f(home.At("t.ini"));
    // An empty key, an '=' inside a key, a line break, brackets, a leading ';', and a section name
    // that would close and reopen a section are all refused.
    EXPECT_FALSE(f.WriteString("A", "", "v"));
    EXPECT_FALSE(f.WriteString("A", "K=Y", "v"));
    EXPECT_FALSE(f.WriteString("A", "K\r\nY", "v"));
    EXPECT_FALSE(f.WriteString("A", "[B]", "v"));
    EXPECT_FALSE(f.WriteString("A", ";K", "v"));
    EXPECT_FALSE(f.WriteString("A]\r\n[B", "K", "v"));
    // Refused writes leave the file byte for byte as it was.
    EXPECT_EQ(home.Read("t.ini"), before);
}

// ---- the file is the state ---------------------------------------------------------------

// Overwrites a file in place (same inode, same size) and puts its old time back, as an edit
// within one tick of a coarse file-system clock looks.
void EditInPlaceKeepingTime(const std::string& path, const std::string& bytes) {
    struct stat st {};
    // The file's times are taken before the edit, so that they can be put back afterwards.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    {
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The first entry is the access time and the second the modification time, so size and
    // modification time both end as they were before the edit.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(ProfileFile, HandEditBetweenReadsIsSeen) {
    TestHome home;
    home.Write("t.ini", "[S]\r\nK=1\r\n");
    ProfileFile f(home.At("t.ini"));
    EXPECT_EQ(f.GetString("S", "K", ""), "1");
    EditInPlaceKeepingTime(home.At("t.ini"), "[S]\r\nK=2\r\n");
    // The edit keeps size and modification time, yet it must be seen, so a read cannot rely on
    // those two alone to skip the file.
    EXPECT_EQ(f.GetString("S", "K", ""), "2");
    // A write after the edit starts from the edited file.
    EditInPlaceKeepingTime(home.At("t.ini"), "[S]\r\nK=3\r\n");
    // The write builds on the edited file with K=3, not on anything seen earlier.
    ASSERT_TRUE(f.WriteString("S", "J", "x"));
    EXPECT_EQ(home.Read("t.ini"), "[S]\r\nK=3\r\nJ=x\r\n");
}

TEST(ProfileFile, TwoObjectsOnOneFileSeeEachOther) {
    TestHome home;
    ProfileFile a(home.At("t.ini"));
    ProfileFile b(home.At("t.ini"));
    // The two objects share nothing but the file, so each one sees the other's writes on its next
    // read.
    a.WriteString("S", "K", "1");
    EXPECT_EQ(b.GetString("S", "K", ""), "1");
    b.WriteString("S", "K", "2");
    EXPECT_EQ(a.GetString("S", "K", ""), "2");
}

TEST(ProfileFile, WriteKeepsEveryOtherSetting) {
    TestHome home;
    std::string before = "; Korvane settings\r\n";
    // Twenty sections of twenty keys each, every section followed by a blank line.
    for (int s = 0; s < 20; ++s) {
        before += "[Sec" + std::to_string(s) + "]\r\n";
        for (int k = 0; k < 20; ++k) {
            before += "Key" + std::to_string(k) + "=" + std::to_string(s * 100 + k) + "\r\n";
        }
        before += "\r\n";
    }
    home.Write("t.ini", before);
    ProfileFile f(home.At("t.ini"));
    ASSERT_TRUE(f.WriteString("Sec7", "Key3", "changed"));
    // Writing the original value back must restore the file's exact bytes.
    ASSERT_TRUE(f.WriteString("Sec7", "Key3", "703"));
    EXPECT_EQ(home.Read("t.ini"), before);
    // Files("") lists the directory, and only t.ini remains, with no temporary file from the
    // rewrite.
    EXPECT_EQ(home.Files(""), (std::vector<std::string>{"t.ini"}));  // no work file left behind
}

TEST(ProfileFile, WriteKeepsFilePermissions) {
    TestHome home;
    home.Write("t.ini", "[S]\r\nPassword=secret\r\n");
    ASSERT_EQ(::chmod(home.At("t.ini").c_str(), 0600), 0);
    ProfileFile f(home.At("t.ini"));
    ASSERT_TRUE(f.WriteString("S", "Password", "other"));
    struct stat st {};
    ASSERT_EQ(::stat(home.At("t.ini").c_str(), &st), 0);
    // Masking with 07777 compares every permission bit, special bits included.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ProfileFile, WriteThroughSymlinkUpdatesTarget) {
    TestHome home;
    home.Write("real/t.ini", "[S]\r\nK=1\r\nOther=keep\r\n");
    std::filesystem::create_symlink(home.At("real/t.ini"), home.At("link.ini"));
    ProfileFile f(home.At("link.ini"));
    ASSERT_TRUE(f.WriteString("S", "K", "2"));
    // The link itself stays a link, while its target receives the new content.
    EXPECT_TRUE(std::filesystem::is_symlink(home.At("link.ini")));
    EXPECT_EQ(home.Read("real/t.ini"), "[S]\r\nK=2\r\nOther=keep\r\n");
}

TEST(ProfileFile, WriteIntoMissingDirectoryFails) {
    TestHome home;
    ProfileFile f(home.At("nodir/t.ini"));
    // A write fails when the file's directory does not exist, and afterwards a read still gives
    // the default.
    EXPECT_FALSE(f.WriteString("S", "K", "v"));
    EXPECT_EQ(f.GetString("S", "K", "def"), "def");
}

TEST(ProfileFile, DirectoryInPlaceOfFileIsLeftAlone) {
    TestHome home;
    std::filesystem::create_directory(home.At("t.ini"));
    ProfileFile f(home.At("t.ini"));
    EXPECT_EQ(f.GetString("S", "K", "def"), "def");
    // A directory at the path reads as missing, and the write is refused without touching it.
    EXPECT_FALSE(f.WriteString("S", "K", "v"));
    EXPECT_TRUE(std::filesystem::is_directory(home.At("t.ini")));
}

TEST(ProfileFile, HugeFileIsNeitherReadNorReplaced) {
    TestHome home;
    home.Write("t.ini", "[S]\r\nK=1\r\n");
    // resize_file grows the file to 100 MiB without writing any data.
    std::filesystem::resize_file(home.At("t.ini"), 100LL * 1024 * 1024);  // sparse
    ProfileFile f(home.At("t.ini"));
    int error = 0;
    // The optional error output tells a file too large to read apart from a missing one, which
    // would leave error at 0.
    EXPECT_EQ(f.GetString("S", "K", "def", 65535, &error), "def");
    EXPECT_EQ(error, EFBIG);  // the caller learns it is no empty file
    EXPECT_FALSE(f.WriteString("S", "K", "2"));
    EXPECT_FALSE(f.RemoveSection("S"));
    // A refused write or removal leaves the file at its full size.
    EXPECT_EQ(std::filesystem::file_size(home.At("t.ini")), 100ULL * 1024 * 1024);
}

TEST(ProfileFile, FileThatCannotBeReadSaysWhyAndIsNeverReplaced) {
    TestHome home;
    ProfileFile missing(home.At("none.ini"));
    // A missing file is not a read error.
    EXPECT_EQ(missing.ReadError(), 0);
    // Reading /proc/self/mem at offset 0 fails with an I/O error, also for root.
    std::filesystem::create_symlink("/proc/self/mem", home.At("t.ini"));
    ProfileFile f(home.At("t.ini"));
    int error = 0;
    EXPECT_EQ(f.GetString("S", "K", "def", 65535, &error), "def");
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(f.ReadError(), EIO);
    // A file that failed to read is never rewritten, so the link remains in place.
    EXPECT_FALSE(f.WriteString("S", "K", "v"));
    EXPECT_TRUE(std::filesystem::is_symlink(home.At("t.ini")));
}

TEST(ProfileFile, LeftoverWorkFileOrLinkIsReplaced) {
    TestHome home;
    home.Write("victim", "keep");
    home.Write("t.ini", "[S]\r\nK=1\r\n");
    // A leftover symlink sits at the work-file name next to t.ini and points at another file.
    std::filesystem::create_symlink(home.At("victim"), home.At("t.ini.tmp"));
    ProfileFile f(home.At("t.ini"));
    ASSERT_TRUE(f.WriteString("S", "K", "2"));
    // The write does not follow the leftover link, so the file it points to keeps its bytes and
    // the link is gone afterwards.
    EXPECT_EQ(home.Read("victim"), "keep");
    EXPECT_EQ(home.Read("t.ini"), "[S]\r\nK=2\r\n");
    EXPECT_FALSE(std::filesystem::exists(home.At("t.ini.tmp")));
}

TEST(ProfileFile, LongLinesAndManyLines) {
    TestHome home;
    // The value is a 1 MiB line, far longer than any limit GetString applies.
    std::string big(1 << 20, 'x');
    home.Write("t.ini", "[S]\r\nBig=" + big + "\r\nK=1\r\n");
    ProfileFile f(home.At("t.ini"));
    EXPECT_EQ(f.GetString("S", "Big", "", 259), std::string(259, 'x'));
    // With no limit given, GetString returns at most 65535 characters.
    EXPECT_EQ(f.GetString("S", "Big", "").size(), 65535u);
    ASSERT_TRUE(f.WriteString("S", "K", "2"));
    // Rewriting another key keeps the long line whole.
    EXPECT_EQ(home.Read("t.ini"), "[S]\r\nBig=" + big + "\r\nK=2\r\n");
}

}  // namespace
}  // namespace korvane::platform
