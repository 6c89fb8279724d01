/*
 * Keeps the program directory, the setup pointer and the display handler in file-local globals,
 * each with a getter and a setter. Current() packs them into a ServerContext.
 */
#include "config/ServerContext.h"

#include "base/FileHelpers.h"

namespace korvane::context {

namespace {
std::string g_programDir = "./";
Setup* g_setup = nullptr;
std::function<void(const std::string&)> g_display;
}  // namespace

const std::string& ProgramDir() {
    return g_programDir;
}

void SetProgramDir(std::string dir) {
    g_programDir = WithTrailingSlash(std::move(dir));
}

Setup* SetupParms() {
    return g_setup;
}

void SetSetupParms(Setup* setup) {
    g_setup = setup;
}

void Display(const std::string& text) {
    if (g_display) g_display(text);
}

void SetDisplay(std::function<void(const std::string&)> display) {
    g_display = std::move(display);
}

}  // namespace korvane::context

namespace korvane::context {

ServerContext Current() {
    // The display lambda calls Display at each use instead of copying g_display, so a handler set
    // later by SetDisplay still reaches contexts made earlier. The files, turns and unreadable
    // pointers are left null.
    return ServerContext{g_programDir, g_setup, [](const std::string& t) { Display(t); }};
}

}  // namespace korvane::context
