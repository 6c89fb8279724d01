#pragma once

#include <functional>
#include <string>

#include "base/UnreadableFiles.h"

namespace korvane {

class Setup;
namespace platform {
class FileCache;
class LoopTurn;
}  // namespace platform

// What a module needs of the running server, handed in by its caller: the program directory
// (the home, ending in "/"), the configuration (null before start-up creates it) and the one
// entry point for event lines (the router's Display), the cache through which the tables
// read for every message are read (null: each use reads the file), and the event loop's turns
// (null: none counted): files read within one turn are looked at once, and a file this process
// writes through them starts a new turn. unreadable (null: not told) hears of every table,
// list or companion file that is there but cannot be read, so that its caller can keep the
// mail that needs it instead of taking the file for empty.
struct ServerContext {
    std::string programDir = "./";
    const Setup* setup = nullptr;
    std::function<void(const std::string&)> display;
    platform::FileCache* files = nullptr;
    platform::LoopTurn* turns = nullptr;
    UnreadableFiles* unreadable = nullptr;

    void Display(const std::string& text) const {
        if (display) display(text);
    }
    // A file the caller needs is there but could not be read (error: errno).
    void NoteUnreadable(const std::string& path, int error) const {
        if (unreadable) unreadable->Note(path, error);
    }
};

}  // namespace korvane
