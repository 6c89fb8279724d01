/*
 * Loads text files into editor windows inside an MDI workspace and writes them back in the form
 * they were read, and also handles printing and the workspace's background picture. LoadTextFile
 * sorts a path into one of the LoadedText statuses, works out its line ends and encoding as a
 * TextForm, and keeps the raw bytes. A TextWindow holds that form, those bytes and the editor text
 * as last loaded or saved, so SaveTo can write the original bytes back when nothing changed and
 * can notice when another writer replaced the file. TextWindows finds or creates windows in the
 * QMdiArea, cascades them, asks about changed texts before the frame closes, and creates one
 * QPrinter on first use that both printing and page setup then share.
 */
#include "ui/TextWindow.h"

#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QImage>
#include <QImageReader>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPageSetupDialog>
#include <QPalette>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QStringDecoder>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/File.h"
#include "base/Strings.h"
#include "platform/AtomicFile.h"
#include "platform/OperatorConsole.h"
#include "ui/QtText.h"

namespace korvane::ui {

namespace fs = std::filesystem;

namespace {

// Text may hold tabs, line and page breaks, the old end-of-file mark and escapes; a NUL, or
// other control bytes in more than one byte of a hundred, mean a binary file.
bool LooksLikeText(const std::string& bytes) {
    // Worked limit: 1000 bytes with 10 stray control bytes gives 1000 <= 1000, so it is text; with
    // 11 it gives 1100 > 1000, so it is not. Empty input counts as text.
    std::size_t controls = 0;
    for (unsigned char c : bytes) {
        if (c == 0) return false;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' &&
            c != 0x1A && c != 0x1B) {
            ++controls;
        }
    }
    return controls * 100 <= bytes.size();
}

// The editor's text exactly as typed (toPlainText would turn non-breaking spaces into
// blanks), with "\n" between the lines.
QString EditorText(const QPlainTextEdit* editor) {
    // toRawText keeps the U+2029 and U+2028 separators between lines; turning them into "\n" lets
    // the result be compared with loadedText_ and encoded with LF line ends.
    QString text = editor->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

// On a filesystem error the path comes back as given; lexically_normal drops "." and ".." parts,
// so two spellings of one path compare equal.
std::string Absolute(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// The file's bytes as they are now (empty when it is missing or unreadable).
std::string ReadBytes(const std::string& path) {
    // Because this goes through LoadTextFile, a file that has become binary or too large also
    // reads as empty here.
    const LoadedText now = LoadTextFile(path);
    return now.status == LoadedText::Status::kOpened ? now.bytes : std::string();
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // equivalent reports an error, and false, when either path does not exist; the string
    // comparison then covers files not yet created.
    if (fs::equivalent(a, b, ec)) return true;
    return Absolute(a) == Absolute(b);  // neither exists yet
}

}  // namespace

LoadedText LoadTextFile(const std::string& path) {
    LoadedText loaded;
    std::error_code ec;
    // With an error code, a missing file reports not_found; other failures give a type that is not
    // a regular file, so they fall through to the default kUnreadable status.
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) {
        loaded.status = LoadedText::Status::kMissing;
        return loaded;
    }
    if (!fs::is_regular_file(status)) return loaded;  // a directory, pipe or device
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return loaded;
    if (size > kMaxTextFileBytes) {
        loaded.status = LoadedText::Status::kTooLarge;
        return loaded;
    }
    File file = File::Open(path, "rb");
    if (!file) return loaded;
    // At most one byte more than the limit: a file that grew meanwhile is still refused.
    std::string bytes(kMaxTextFileBytes + 1, '\0');
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (std::ferror(file.get())) return loaded;
    bytes.resize(got);
    if (got > kMaxTextFileBytes) {
        loaded.status = LoadedText::Status::kTooLarge;
        return loaded;
    }
    if (!LooksLikeText(bytes)) {
        loaded.status = LoadedText::Status::kNotText;
        return loaded;
    }

    // Each LF is counted once, either as part of a CR LF pair or as a bare LF.
    std::size_t crlf = 0, bareLf = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n') continue;
        if (i > 0 && bytes[i - 1] == '\r') {
            ++crlf;
        } else {
            ++bareLf;
        }
    }
    // Bare-LF form is chosen only when there is no CR LF at all and at least one bare LF;
    // "a\nb\r\n" (one of each) and a file with no line ends both keep CR LF.
    loaded.form.crlf = !(crlf == 0 && bareLf > 0);

    // ConvertInitialBom keeps a leading byte-order mark as a character in the text instead of
    // dropping it, so EncodeText writes it back.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // Latin-1 maps every byte to exactly one character, so a file that is not valid UTF-8 still
    // loads and re-encodes byte for byte.
    if (utf8.hasError()) {
        loaded.form.latin1 = true;
        text = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    // Only CR LF pairs are folded; a lone CR stays in the text and is written back as it was.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    loaded.text = std::move(text);
    loaded.bytes = std::move(bytes);
    loaded.status = LoadedText::Status::kOpened;
    return loaded;
}

std::string EncodeText(const QString& text, const TextForm& form) {
    bool latin1 = form.latin1;
    // One character above U+00FF switches the whole text to UTF-8 for this save; form.latin1
    // itself is left unchanged, so a later save of pure Latin-1 text goes back to Latin-1.
    if (latin1) {
        for (QChar c : text) {
            if (c.unicode() > 0xFF) {
                latin1 = false;
                break;
            }
        }
    }
    const QByteArray encoded = latin1 ? text.toLatin1() : text.toUtf8();
    std::string bytes;
    // Reserves the worst case, in which every byte is an LF that gains a CR.
    bytes.reserve(static_cast<std::size_t>(encoded.size()) * (form.crlf ? 2 : 1));
    for (char c : encoded) {
        // The text holds only LFs, so each LF becomes CR LF in CR LF form; lone CRs pass through
        // unchanged.
        if (c == '\n' && form.crlf) bytes += '\r';
        bytes += c;
    }
    return bytes;
}

void TextEdit::clear() {
    textCursor().removeSelectedText();
}

// ---- TextWindow ---------------------------------------------------------------------------

TextWindow::TextWindow(platform::OperatorConsole& console, const std::string& path,
                       const LoadedText& loaded, const QString& untitledName,
                       platform::LoopTurn* turns, QWidget* parent)
    : QWidget(parent),
      console_(console),
      turns_(turns),
      path_(path),
      untitledName_(untitledName),
      form_(loaded.form),
      loadedBytes_(loaded.bytes) {
    editor_ = new TextEdit;
    editor_->setObjectName(QStringLiteral("text"));
    editor_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);  // tables are read line by line
    editor_->setPlainText(loaded.text);
    // What counts as unchanged is the text as the editor holds it.
    loadedText_ = EditorText(editor_);
    // setPlainText marks the document modified; clearing the flag makes a fresh window start
    // unchanged, and modificationChanged then drives the "[*]" title mark.
    editor_->document()->setModified(false);
    connect(editor_->document(), &QTextDocument::modificationChanged, this,
            &QWidget::setWindowModified);

    auto* bar = new QToolBar;
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QAction* save = bar->addAction(tr("&Save"));
    save->setObjectName(QStringLiteral("save"));
    save->setShortcut(QKeySequence::Save);
    // With this context, Ctrl+S fires only when the focus is inside this window, so with several
    // windows open only the focused one saves.
    save->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(save, &QAction::triggered, this, [this] { Save(); });
    QAction* saveAs = bar->addAction(tr("Save &As..."));
    saveAs->setObjectName(QStringLiteral("saveAs"));
    connect(saveAs, &QAction::triggered, this, [this] { SaveAs(); });
    // Adding the action to the window itself puts its shortcut in scope while the editor, not the
    // toolbar, has the focus.
    addAction(save);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(editor_);
    setFocusProxy(editor_);
    UpdateTitle();
}

QString TextWindow::Name() const {
    return path_.empty() ? untitledName_ : ToQString(path_);
}

bool TextWindow::IsChanged() const {
    return editor_->document()->isModified();
}

void TextWindow::UpdateTitle() {
    // Qt shows the "[*]" placeholder as a mark only while windowModified is true and hides it
    // otherwise.
    setWindowTitle(Name() + QStringLiteral("[*]"));
    setWindowModified(IsChanged());
}

bool TextWindow::Save() {
    if (path_.empty()) return SaveAs();
    return SaveTo(path_);
}

bool TextWindow::SaveAs() {
    const QString start = path_.empty() ? QString() : ToQString(path_);
    const QString chosen = QFileDialog::getSaveFileName(this, tr("Save As"), start);
    if (chosen.isEmpty()) return false;
    // Storing the absolute path keeps the title and the later SameFile checks independent of the
    // working directory.
    return SaveTo(Absolute(ToStdString(chosen)));
}

bool TextWindow::SaveTo(const std::string& path) {
    const QString text = EditorText(editor_);
    // Writing loadedBytes_ for an unchanged text to its own file preserves details decoding would
    // lose, such as mixed line ends.
    const bool unchanged = !path_.empty() && SameFile(path, path_) && text == loadedText_;
    const std::string bytes = unchanged ? loadedBytes_ : EncodeText(text, form_);
    // Another writer (a table's editor, the mail-command server) may have replaced the file
    // since it was opened here: its text is not overwritten unasked.
    if (!path_.empty() && SameFile(path, path_) && ReadBytes(path) != loadedBytes_ &&
        !console_.AskYesNo(platform::kTitleQuestion,
                           text::Format(text::kTextChangedOnDisk, path.c_str()))) {
        return false;
    }
    if (!platform::AtomicFile::Replace(path, bytes, false, 0666, turns_)) {
        console_.ShowMessage(platform::kTitleInformation,
                             text::Format(text::kTextCantWrite, path.c_str()));
        return false;
    }
    // After Save As the window takes the new path but keeps form_, so the new file gets the same
    // encoding and line ends.
    path_ = path;
    loadedBytes_ = bytes;
    loadedText_ = text;
    editor_->document()->setModified(false);
    UpdateTitle();
    return true;
}

void TextWindow::closeEvent(QCloseEvent* event) {
    if (IsChanged() &&
        !console_.AskYesNo(platform::kTitleQuestion,
                           text::Format(text::kTextChanged, ToStdString(Name()).c_str()))) {
        // Ignoring the event keeps the window open with its text.
        event->ignore();
        return;
    }
    event->accept();
}

// ---- TextWindows --------------------------------------------------------------------------

TextWindows::TextWindows(QMdiArea* mdi, platform::OperatorConsole& console,
                         platform::LoopTurn* turns)
    : mdi_(mdi), console_(console), turns_(turns) {}

TextWindows::~TextWindows() = default;

bool TextWindows::Open(const std::string& path) {
    if (!mdi_) return false;
    std::string absolute;
    LoadedText loaded;
    QString untitled;
    if (path.empty()) {
        loaded.status = LoadedText::Status::kOpened;
        // The counter is incremented before formatting, so the first untitled text is numbered 1,
        // and numbers are never reused.
        untitled = ToQString(text::Format(text::kUntitledText, ++untitled_));
    } else {
        absolute = Absolute(path);
        for (QMdiSubWindow* sub : mdi_->subWindowList()) {
            auto* open = qobject_cast<TextWindow*>(sub->widget());
            // Untitled windows have an empty path and are never matched here.
            if (open && !open->Path().empty() && SameFile(open->Path(), absolute)) {
                sub->showNormal();
                mdi_->setActiveSubWindow(sub);
                return true;
            }
        }
        // A missing file comes back with empty text and the default form, CR LF and UTF-8.
        loaded = LoadTextFile(absolute);
        switch (loaded.status) {
            case LoadedText::Status::kOpened:
            case LoadedText::Status::kMissing:
                break;
            case LoadedText::Status::kUnreadable:
                // Unreadable files open no window and show no message here.
                return false;
            case LoadedText::Status::kNotText:
                console_.ShowMessage(platform::kTitleInformation,
                                     text::Format(text::kTextNotText, absolute.c_str()));
                return true;
            case LoadedText::Status::kTooLarge:
                console_.ShowMessage(platform::kTitleInformation,
                                     text::Format(text::kTextTooLarge, absolute.c_str(),
                                                  static_cast<int>(kMaxTextFileBytes >> 20)));
                return true;
        }
    }
    auto* window = new TextWindow(console_, absolute, loaded, untitled, turns_);
    QMdiSubWindow* sub = mdi_->addSubWindow(window);
    sub->setWindowIcon(window->style()->standardIcon(QStyle::SP_FileIcon));
    // Cascaded from the top left, each new window a step further, inside the workspace.
    const QSize size = QSize(680, 460).boundedTo(mdi_->viewport()->size().expandedTo({320, 200}));
    // The count already includes the new window, so the first window gets step 0 and each later
    // one 24 pixels more.
    const int step = 24 * (static_cast<int>(mdi_->subWindowList().size()) - 1);
    // Example: viewport 1000x700 with 680x460 windows gives room min(320, 240) = 240; the eleventh
    // window's step 240 wraps to 0. The max with 1 keeps the modulo from dividing by zero when a
    // window fills the viewport.
    const int room = std::max(1, std::min(mdi_->viewport()->width() - size.width(),
                                          mdi_->viewport()->height() - size.height()));
    sub->resize(size);
    sub->move(step % room, step % room);
    sub->show();
    mdi_->setActiveSubWindow(sub);
    window->Editor()->setFocus();
    return true;
}

TextWindow* TextWindows::Active() const {
    if (!mdi_) return nullptr;
    // The current window, not the active one: the frame itself is not active while a menu
    // command or a dialog runs.
    QMdiSubWindow* sub = mdi_->currentSubWindow();
    return sub ? qobject_cast<TextWindow*>(sub->widget()) : nullptr;
}

bool TextWindows::PrintActive(QWidget* parent, const QString& eventList) {
    // What is printed is what was active when the operator asked.
    QString title, body;
    bool heading = false;
    if (TextWindow* window = Active()) {
        title = window->Name();
        body = EditorText(window->Editor());
    } else {
        title = ToQString(text::kPrintEventsTitle);
        body = eventList;
        heading = true;
    }
    // The printer is created on first use and kept, so page settings from SetupPrinter carry over
    // to later prints.
    if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer_.get(), parent);
    // Cancelling the dialog returns false without a message.
    if (dialog.exec() != QDialog::Accepted) return false;
    if (!PrintText(*printer_, title, body, heading)) {
        console_.ShowMessage(platform::kTitleInformation, text::kPrintFailed);
        return false;
    }
    return true;
}

bool TextWindows::SetupPrinter(QWidget* parent) {
    if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPageSetupDialog dialog(printer_.get(), parent);
    return dialog.exec() == QDialog::Accepted;
}

bool TextWindows::MayClose() {
    if (!mdi_) return true;
    for (QMdiSubWindow* sub : mdi_->subWindowList()) {
        auto* window = qobject_cast<TextWindow*>(sub->widget());
        if (!window || !window->IsChanged()) continue;
        // Each changed window is brought forward before its question; the loop stops at the first
        // refusal, so later windows are not asked.
        mdi_->setActiveSubWindow(sub);
        if (!console_.AskYesNo(
                platform::kTitleQuestion,
                text::Format(text::kTextChanged, ToStdString(window->Name()).c_str()))) {
            return false;
        }
    }
    return true;
}

bool TextWindows::PrintText(QPrinter& printer, const QString& title, const QString& text,
                            bool heading) {
    QTextDocument document;
    document.setDefaultFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QTextCursor cursor(&document);
    const QTextCharFormat plain;
    // The bold title is followed by two block breaks, leaving one blank line above the text.
    if (heading) {
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        cursor.insertText(title, bold);
        cursor.insertBlock();
        cursor.insertBlock();
    }
    // An explicit plain format keeps the body from continuing in the bold used for the heading.
    cursor.insertText(text, plain);
    printer.setDocName(title);
    document.print(&printer);
    // Only an error state counts as failure; the print itself gives no result.
    return printer.printerState() != QPrinter::Error;
}

// ---- background picture -------------------------------------------------------------------

bool ShowBackground(QMdiArea* mdi, const std::string& path) {
    if (!mdi || path.empty()) return false;
    std::error_code ec;
    // Non-regular files are refused before the reader opens them.
    if (!fs::is_regular_file(path, ec)) return false;  // a pipe would never end
    QImageReader reader(ToQString(path));
    // The format is judged from the file's content, not its extension.
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format != "bmp" && format != "png" && format != "jpeg" && format != "jpg") return false;
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return false;
    // The picture tiles from the top left corner: one larger than the screen is read at the
    // screen's size, so that all of it shows.
    QSize limit(1920, 1200);
    if (const QScreen* screen = QApplication::primaryScreen()) {
        limit = screen->availableSize().expandedTo(QSize(640, 480));
    }
    if (size.width() > limit.width() || size.height() > limit.height()) {
        // Example: a 3840x2400 picture on a 1920x1080 limit is read at 1728x1080, the largest size
        // that fits while keeping the aspect ratio.
        reader.setScaledSize(size.scaled(limit, Qt::KeepAspectRatio));
    }
    const QImage image = reader.read();
    if (image.isNull()) return false;
    // A brush built from a pixmap tiles it across the workspace.
    mdi->setBackground(QBrush(QPixmap::fromImage(image)));
    return true;
}

void ClearBackground(QMdiArea* mdi) {
    // The workspace's own background.
    if (mdi) mdi->setBackground(mdi->palette().brush(QPalette::Dark));
}

}  // namespace korvane::ui
