/*
 * Writes the console's boxes and event texts to two stdio streams, first turning each carriage
 * return into a line feed so a terminal shows the lines as the event list does.
 */
#include "platform/HeadlessConsole.h"

#include <string>

namespace korvane::platform {

HeadlessConsole::HeadlessConsole(std::FILE* events, std::FILE* boxes, bool gathering)
    : events_(events), boxes_(boxes), gathering_(gathering) {}

std::string HeadlessConsole::AsTerminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            // A "\r" directly before "\n" is dropped and the "\n" is copied on the next step, so
            // "a\r\nb\rc" becomes "a\nb\nc".
            if (i + 1 < text.size() && text[i + 1] == '\n') continue;
            out += '\n';
        } else {
            out += c;
        }
    }
    return out;
}

void HeadlessConsole::ShowMessage(std::string_view title, std::string_view text) {
    std::string out = "[" + std::string(title) + "] " + AsTerminalText(text);
    if (out.empty() || out.back() != '\n') out += '\n';
    std::fputs(out.c_str(), boxes_);
    std::fflush(boxes_);
}

bool HeadlessConsole::AskYesNo(std::string_view title, std::string_view text) {
    std::string out = "[" + std::string(title) + "] " + AsTerminalText(text);
    if (out.empty() || out.back() != '\n') out += '\n';
    // No one is asked: the answer line is written after the question, and the call returns false.
    out += "[" + std::string(title) + "] Answered: No\n";
    std::fputs(out.c_str(), boxes_);
    std::fflush(boxes_);
    return false;
}

void HeadlessConsole::AppendEvents(std::string_view text) {
    std::string out = AsTerminalText(text);
    std::fwrite(out.data(), 1, out.size(), events_);
    // While gathering, the text waits in the stream's buffer until FlushEvents.
    if (!gathering_) std::fflush(events_);
}

void HeadlessConsole::FlushEvents() {
    std::fflush(events_);
}

}  // namespace korvane::platform
