#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <memory>
#include <string>

class QMdiArea;
class QMdiSubWindow;
class QPrinter;

namespace korvane {

namespace platform {
class OperatorConsole;
class LoopTurn;
}  // namespace platform

namespace ui {

// How a text file's bytes become the editor's text and back. A file is shown as UTF-8 when
// it is valid UTF-8 and as Latin-1 otherwise, so every byte survives the round trip; its
// line ends are kept (CR LF, the tables' form, unless the file has only bare LFs).
struct TextForm {
    bool crlf = true;
    bool latin1 = false;
};

struct LoadedText {
    enum class Status { kOpened, kMissing, kUnreadable, kNotText, kTooLarge };
    Status status = Status::kUnreadable;
    QString text;  // lines end in "\n"
    TextForm form;
    std::string bytes;  // the file as read
};

// Files larger than this are refused rather than loaded into an editor window.
inline constexpr std::size_t kMaxTextFileBytes = 8 * 1024 * 1024;

// Reads path for editing. Only regular files are opened (a pipe or device would never end);
// a file with NUL bytes or many other control bytes is not text.
LoadedText LoadTextFile(const std::string& path);
// The bytes of the editor's text in the file's form. Characters Latin-1 cannot hold make the
// whole text UTF-8.
std::string EncodeText(const QString& text, const TextForm& form);

// The editor inside a text window. Clear removes the selection, as the Edit menu means it,
// instead of the whole text with its undo history.
class TextEdit : public QPlainTextEdit {
    Q_OBJECT
  public:
    using QPlainTextEdit::QPlainTextEdit;
  public slots:
    void clear();
};

// One text window: a file (or an untitled text) in a fixed-width editor, with Save and
// Save As. The title shows the name with a mark while the text differs from the file; closing
// a changed window asks first.
class TextWindow : public QWidget {
    Q_OBJECT
  public:
    // path empty: a new untitled text named untitledName. turns: the event loop's, of which a
    // save starts a new one (null: none counted).
    TextWindow(platform::OperatorConsole& console, const std::string& path,
               const LoadedText& loaded, const QString& untitledName,
               platform::LoopTurn* turns = nullptr, QWidget* parent = nullptr);

    const std::string& Path() const { return path_; }
    QString Name() const;
    QPlainTextEdit* Editor() const { return editor_; }
    bool IsChanged() const;

    // Saves under its name (asks for one when untitled); false when not saved.
    bool Save();
    // Asks for a name and saves under it.
    bool SaveAs();
    // Writes the text to path (temporary name, flush, rename) and takes path as its name.
    // A text saved unchanged to its own file keeps the file's bytes exactly. False, after
    // telling the operator, when the file cannot be written.
    bool SaveTo(const std::string& path);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void UpdateTitle();

    platform::OperatorConsole& console_;
    platform::LoopTurn* const turns_;
    std::string path_;
    QString untitledName_;
    TextForm form_;
    std::string loadedBytes_;  // the file's bytes when the text was loaded or last saved
    QString loadedText_;
    TextEdit* editor_;
};

// The frame's text editor windows (new texts, files the operator opens, the site tables as
// text), with saving, and printing of the active one. Keeps the printer (and its settings)
// for the frame's life.
class TextWindows {
  public:
    TextWindows(QMdiArea* mdi, platform::OperatorConsole& console,
                platform::LoopTurn* turns = nullptr);
    ~TextWindows();

    // A window on the file, or on a new untitled text when path is empty; a file already open
    // has its window brought forward, and a missing file opens empty under its name (it is
    // created when saved). False when the file could not be read (no window opens then); a
    // file that is not text or too large is refused with its own box (true: the operator has
    // been told).
    bool Open(const std::string& path);
    // The text window the operator last worked in, if a text window it is.
    TextWindow* Active() const;
    // Prints the active text window, or the given event list under its title when no text
    // window is active, after the print dialog (to a printer or a PDF file).
    bool PrintActive(QWidget* parent, const QString& eventList);
    bool SetupPrinter(QWidget* parent);
    // Before the frame closes: asks about each changed text; false when the operator keeps one.
    bool MayClose();

    // Prints text on printer as one document named title; with heading, the title is printed
    // above the text. False when the printer reports an error.
    static bool PrintText(QPrinter& printer, const QString& title, const QString& text,
                          bool heading);

  private:
    QPointer<QMdiArea> mdi_;
    platform::OperatorConsole& console_;
    platform::LoopTurn* const turns_;
    std::unique_ptr<QPrinter> printer_;
    int untitled_ = 0;
};

// The picture behind the frame's windows: BMP, PNG or JPEG. False when the file cannot be
// read as a picture (the background stays as it was).
bool ShowBackground(QMdiArea* mdi, const std::string& path);
void ClearBackground(QMdiArea* mdi);

}  // namespace ui
}  // namespace korvane
