#pragma once

namespace korvane {

class Setup;
struct SetupPacket;

enum class DialogResult { Accepted, Cancelled, Unavailable };

// The operator's modal dialogs that start-up and the Setup menu open. The windowed console
// supplies them; without windows there are none (Unavailable).
class ConsoleDialogs {
  public:
    virtual ~ConsoleDialogs() = default;

    // The set-up dialog on the record; its accept step runs SetupPacket::Validate, and its
    // cancel step asks 8604. Accepted means the record holds the operator's values.
    virtual DialogResult RunSetupDialog(SetupPacket& packet) = 0;

    // The account template editor; it stores the templates itself when accepted.
    virtual DialogResult RunTemplateEditor(Setup& setup) = 0;
};

}  // namespace korvane
