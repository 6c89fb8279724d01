/*
 * Tests the text windows that TextWindows keeps in a QMdiArea. It covers opening files and
 * untitled texts and saving them back with their own line ends and encoding. It also covers
 * refusing files that are not editable text and asking before overwriting a file changed on disk
 * or closing a changed text. Questions and refusals go through the recording console, except in
 * the frame, where ModalAnswerer answers real message boxes. The last tests cover the frame's Edit
 * menu, printing to PDF and the workspace background helpers.
 */
#include "ui/TextWindow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrinter>
#include <QTextCursor>
#include <filesystem>
#include <string>

#include "ModalAnswerer.h"
#include "TestHome.h"
#include "base/Strings.h"
#include "ui/MainFrame.h"

namespace korvane::ui {
namespace {

class TextWindowTest : public ::testing::Test {
  protected:
    TextWindow* Active() { return windows_.Active(); }
    int WindowCount() { return static_cast<int>(mdi_.subWindowList().size()); }
    // Inserts at the end through the editor's cursor, as typing would, which marks the document
    // modified and records the change for undo.
    static void Append(TextWindow* window, const QString& text) {
        QTextCursor cursor = window->Editor()->textCursor();
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
    }

    test::TestHome home_;
    test::RecordingConsole console_;
    QMdiArea mdi_;
    // windows_ is declared after mdi_ because it takes the area's address and needs it alive for
    // its whole life.
    TextWindows windows_{&mdi_, console_};
};

// Opened and saved unchanged, every file keeps its bytes; an edit keeps the file's line ends
// and encoding.
TEST_F(TextWindowTest, SavesKeepTheFilesForm) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string edited;  // after appending "x\n"
    };
    // Once edited, a CRLF file keeps CRLF and an LF-only file keeps LF, the appended text joining
    // its unterminated last line. Mixed ends all become CRLF, Latin-1 bytes and a UTF-8 BOM
    // survive, and an empty file gets CRLF.
    const Case cases[] = {
        {"table", "a = b\r\nc = d\r\n", "a = b\r\nc = d\r\nx\r\n"},
        {"unix", "one\ntwo", "one\ntwox\n"},
        {"latin1",
         "caf\xe9\xa0"
         "bar\r\n",
         "caf\xe9\xa0"
         "bar\r\nx\r\n"},
        {"mixed", "a\r\nb\nc\rd", "a\r\nb\r\nc\r\ndx\r\n"},
        {"bom", "\xEF\xBB\xBFh\xC3\xA9\r\n", "\xEF\xBB\xBFh\xC3\xA9\r\nx\r\n"},
        {"empty", "", "x\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        home_.Write(c.name, c.bytes);
        ASSERT_TRUE(windows_.Open(home_.At(c.name)));
        TextWindow* window = Active();
        ASSERT_NE(window, nullptr);
        EXPECT_FALSE(window->IsChanged());
        // An unchanged save must reproduce the exact bytes, even for mixed line ends that an
        // edited save turns into CRLF.
        ASSERT_TRUE(window->Save());
        EXPECT_EQ(home_.Read(c.name), c.bytes);

        Append(window, QStringLiteral("x\n"));
        EXPECT_TRUE(window->isWindowModified());
        ASSERT_TRUE(window->Save());
        EXPECT_FALSE(window->isWindowModified());
        EXPECT_EQ(home_.Read(c.name), c.edited);
    }
    EXPECT_TRUE(console_.boxes.empty());
}

TEST_F(TextWindowTest, MissingTableOpensEmptyAndIsCreatedOnSave) {
    ASSERT_TRUE(windows_.Open(home_.At("alias.dat")));
    TextWindow* window = Active();
    // A missing file opens empty under its full path; "[*]" is where Qt shows the modified marker
    // in the title.
    EXPECT_EQ(window->windowTitle(), QString::fromStdString(home_.At("alias.dat")) + "[*]");
    EXPECT_FALSE(home_.Exists("alias.dat"));
    Append(window, QStringLiteral("netsurfer = tobin\n"));
    ASSERT_TRUE(window->Save());
    EXPECT_EQ(home_.Read("alias.dat"), "netsurfer = tobin\r\n");

    // The same file again brings its window forward instead of a second one.
    ASSERT_TRUE(windows_.Open("alias.dat"));
    EXPECT_EQ(WindowCount(), 1);
}

TEST_F(TextWindowTest, UntitledTextsAreNumberedAndSavedUnderTheirNewName) {
    // Each untitled text takes the next number, so the second is Untitled2; saving it under a path
    // renames the window after that path.
    ASSERT_TRUE(windows_.Open(""));
    ASSERT_TRUE(windows_.Open(""));
    EXPECT_EQ(Active()->Name(), "Untitled2");
    Append(Active(), QStringLiteral("hello\n"));
    ASSERT_TRUE(Active()->SaveTo(home_.At("notes.txt")));
    EXPECT_EQ(home_.Read("notes.txt"), "hello\r\n");
    EXPECT_EQ(Active()->Name(), QString::fromStdString(home_.At("notes.txt")));
}

// Files that cannot be edited are refused with their reason, no window opens and nothing waits.
TEST_F(TextWindowTest, RefusesWhatIsNotAnEditableTextFile) {
    // The length is given explicitly so the string keeps the zero bytes instead of stopping at the
    // first one.
    home_.Write("picture.bmp", std::string("BM\0\0\x10\x01\x02", 7));
    home_.Write("huge.log", "");
    // One byte beyond kMaxTextFileBytes is enough to be refused as too large.
    std::filesystem::resize_file(home_.At("huge.log"), kMaxTextFileBytes + 1);
    ASSERT_EQ(::mkfifo(home_.At("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(home_.At("dir"));

    // A file that is not text and an oversize one are refused with a box, yet Open still returns
    // true; the FIFO and the directory make Open return false.
    EXPECT_TRUE(windows_.Open(home_.At("picture.bmp")));
    EXPECT_TRUE(windows_.Open(home_.At("huge.log")));
    ASSERT_EQ(console_.boxes.size(), 2u);
    EXPECT_EQ(console_.boxes[0].text,
              text::Format(text::kTextNotText, home_.At("picture.bmp").c_str()));
    EXPECT_EQ(console_.boxes[1].text,
              text::Format(text::kTextTooLarge, home_.At("huge.log").c_str(), 8));
    EXPECT_FALSE(windows_.Open(home_.At("pipe")));
    EXPECT_FALSE(windows_.Open(home_.At("dir")));
    EXPECT_EQ(WindowCount(), 0);
}

TEST_F(TextWindowTest, AFailedSaveSaysSoAndKeepsTheChanges) {
    ASSERT_TRUE(windows_.Open(""));
    Append(Active(), QStringLiteral("keep me"));
    const std::string target = home_.At("no/such/dir/file.txt");
    // The missing directory makes the write fail; the window keeps its text, its changed state and
    // its old name.
    EXPECT_FALSE(Active()->SaveTo(target));
    ASSERT_EQ(console_.boxes.size(), 1u);
    EXPECT_EQ(console_.boxes[0].text, text::Format(text::kTextCantWrite, target.c_str()));
    EXPECT_TRUE(Active()->IsChanged());
    EXPECT_EQ(Active()->Name(), "Untitled1");
}

TEST_F(TextWindowTest, AFileChangedByAnotherWriterIsReplacedOnlyWhenConfirmed) {
    home_.Write("alias.dat", "a = b\r\n");
    ASSERT_TRUE(windows_.Open(home_.At("alias.dat")));
    Append(Active(), QStringLiteral("c = d\n"));
    home_.Write("alias.dat", "a = b\r\nx = y\r\n");  // the alias editor saved meanwhile

    // The first save gets no to replacing, which keeps the other writer's file and the edits; the
    // second gets yes and overwrites the file with the window's text, dropping the other writer's
    // line.
    console_.answers = {false, true};
    EXPECT_FALSE(Active()->Save());
    EXPECT_EQ(home_.Read("alias.dat"), "a = b\r\nx = y\r\n");
    EXPECT_TRUE(Active()->IsChanged());
    EXPECT_TRUE(Active()->Save());
    EXPECT_EQ(home_.Read("alias.dat"), "a = b\r\nc = d\r\n");
    ASSERT_EQ(console_.boxes.size(), 2u);
    EXPECT_EQ(console_.boxes[0].title, "Program Question");
    EXPECT_EQ(console_.boxes[0].text,
              text::Format(text::kTextChangedOnDisk, home_.At("alias.dat").c_str()));
}

TEST_F(TextWindowTest, ClosingAChangedTextAsksFirst) {
    home_.Write("t.txt", "a\r\n");
    ASSERT_TRUE(windows_.Open(home_.At("t.txt")));
    mdi_.show();
    QMdiSubWindow* sub = mdi_.currentSubWindow();
    Append(Active(), QStringLiteral("b"));

    // MayClose asks and no refuses; sub->close() asks again and is refused too, making two boxes.
    console_.answers = {false};
    EXPECT_FALSE(windows_.MayClose());
    EXPECT_FALSE(sub->close());
    EXPECT_EQ(console_.boxes.size(), 2u);
    EXPECT_EQ(console_.boxes[0].title, "Program Question");
    EXPECT_EQ(console_.boxes[0].text, text::Format(text::kTextChanged, home_.At("t.txt").c_str()));

    console_.answers = {true};
    // Yes closes the text without saving it, so the file keeps its original bytes.
    EXPECT_TRUE(sub->close());
    EXPECT_EQ(home_.Read("t.txt"), "a\r\n");

    // An unchanged text closes without a question.
    console_.boxes.clear();
    ASSERT_TRUE(windows_.Open(home_.At("t.txt")));
    EXPECT_TRUE(windows_.MayClose());
    EXPECT_TRUE(mdi_.currentSubWindow()->close());
    EXPECT_TRUE(console_.boxes.empty());
}

// The frame's Edit menu calls the focused widget's slots by name: Clear takes the selection
// only, and Undo brings it back.
TEST_F(TextWindowTest, EditMenuClearRemovesTheSelectionUndoably) {
    home_.Write("t.txt", "keep\r\ndrop\r\n");
    ASSERT_TRUE(windows_.Open(home_.At("t.txt")));
    QPlainTextEdit* editor = Active()->Editor();
    QTextCursor cursor = editor->textCursor();
    // Positions 5 to 9 select "drop", since the editor holds each CRLF as a single newline.
    cursor.setPosition(5);
    cursor.setPosition(9, QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);

    // invokeMethod returns false when the object has no invokable of that name, so the assert also
    // checks that the slot exists.
    ASSERT_TRUE(QMetaObject::invokeMethod(editor, "clear"));
    EXPECT_EQ(editor->toPlainText(), "keep\n\n");
    ASSERT_TRUE(QMetaObject::invokeMethod(editor, "undo"));
    EXPECT_EQ(editor->toPlainText(), "keep\ndrop\n");
}

// In the frame: the Edit menu reaches the focused text window, and closing the frame with a
// changed text asks first (no keeps the frame and the text).
TEST_F(TextWindowTest, FrameEditMenuAndCloseReachTheTextWindows) {
    home_.Write("t.txt", "keep\r\ndrop\r\n");
    MainFrame frame;
    frame.show();
    ASSERT_TRUE(frame.OpenTextWindow(home_.At("t.txt")));
    auto* window = qobject_cast<TextWindow*>(frame.Workspace()->currentSubWindow()->widget());
    ASSERT_NE(window, nullptr);
    QPlainTextEdit* editor = window->Editor();
    // The focus check needs the frame active and the events processed; the assert stops the test
    // if focus never reached the editor.
    frame.activateWindow();
    editor->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), editor);
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(5);
    cursor.setPosition(9, QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);

    QAction* clear = nullptr;
    for (QAction* menu : frame.menuBar()->actions()) {
        // Menus and actions are matched by their text, mnemonic ampersands included.
        if (menu->text() != "Edi&t") continue;
        for (QAction* a : menu->menu()->actions()) {
            if (a->text() == "C&lear") clear = a;
        }
    }
    ASSERT_NE(clear, nullptr);
    clear->trigger();
    EXPECT_EQ(editor->toPlainText(), "keep\n\n");

    {
        test::ModalAnswerer answerer({QMessageBox::No});
        // The question opens inside frame.close(), and the answerer's timer answers No within it,
        // so close returns false.
        EXPECT_FALSE(frame.close());
        ASSERT_EQ(answerer.boxes.size(), 1u);
        EXPECT_EQ(answerer.boxes[0].title, "Program Question");
    }
    EXPECT_TRUE(frame.isVisible());
    EXPECT_EQ(editor->toPlainText(), "keep\n\n");
    test::ModalAnswerer answerer({QMessageBox::Yes});
    // Yes closes the frame without saving, so the file keeps the text it had before Clear.
    EXPECT_TRUE(frame.close());
    EXPECT_EQ(home_.Read("t.txt"), "keep\r\ndrop\r\n");
}

TEST_F(TextWindowTest, PrintsToAPdfFile) {
    // With and without a heading the output must be a PDF, checked by its first four bytes.
    for (bool heading : {false, true}) {
        SCOPED_TRACE(heading);
        const std::string pdf = home_.At(heading ? "events.pdf" : "text.pdf");
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        ASSERT_TRUE(TextWindows::PrintText(printer, text::kPrintEventsTitle,
                                           QStringLiteral("line one\nline two\n"), heading));
        EXPECT_EQ(home_.Read(heading ? "events.pdf" : "text.pdf").substr(0, 4), "%PDF");
    }
}

TEST_F(TextWindowTest, BackgroundShowsPicturesAndRefusesOtherFiles) {
    // The area's default brush, to compare with once the background is cleared.
    const QBrush plain = mdi_.background();
    for (const char* name : {"back.bmp", "back.png", "back.jpg"}) {
        SCOPED_TRACE(name);
        QImage image(16, 8, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(QString::fromStdString(home_.At(name))));
        ClearBackground(&mdi_);
        ASSERT_TRUE(ShowBackground(&mdi_, home_.At(name)));
        EXPECT_EQ(mdi_.background().texture().size(), QSize(16, 8));
    }
    home_.Write("fake.bmp", "not a picture\r\n");
    // A file that is not an image, a missing file and a directory are each refused, and the
    // previous picture stays.
    for (const std::string& bad : {home_.At("fake.bmp"), home_.At("missing.png"), home_.Path()}) {
        EXPECT_FALSE(ShowBackground(&mdi_, bad));
        EXPECT_EQ(mdi_.background().texture().size(), QSize(16, 8));  // as it was
    }
    ClearBackground(&mdi_);
    EXPECT_EQ(mdi_.background(), plain);
}

}  // namespace
}  // namespace korvane::ui
