/*
 * Parses the command-line words into ProgramArguments in one left-to-right pass and supplies the
 * help texts. Options come first. The first word not starting with '-' begins an administration
 * request, and it and every later word are copied into admin unparsed, so options after it belong
 * to the request. Parsing stops at the first error, which is left in error for main to print with
 * Usage.
 */
#include "app/ProgramArguments.h"

namespace korvane {

ProgramArguments ProgramArguments::Parse(const std::vector<std::string>& args) {
    ProgramArguments cl;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Accepts both "--home=DIR" and "--home DIR"; the second form consumes the next word by
        // advancing i. A bare name as the last word, as in ["--home"], sets error to "--home needs
        // a value" but still returns true, so the caller returns at once.
        auto value = [&](const char* name, std::string& out) {
            std::string prefix = std::string(name) + "=";
            if (a.compare(0, prefix.size(), prefix) == 0) {
                out = a.substr(prefix.size());
                return true;
            }
            if (a == name) {
                if (i + 1 >= args.size()) {
                    cl.error = std::string(name) + " needs a value";
                    return true;
                }
                out = args[++i];
                return true;
            }
            return false;
        };
        // A repeated --home or --command keeps the last value given.
        if (a == "--headless") {
            cl.headless = true;
        } else if (a == "--version" || a == "-v") {
            cl.version = true;
        } else if (a == "--help" || a == "-h") {
            cl.help = true;
        } else if (value("--home", cl.home) || value("--command", cl.command)) {
            if (!cl.error.empty()) return cl;
        } else if (a.compare(0, 1, "-") != 0) {
            cl.admin.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        } else {
            cl.error = "unknown argument: " + a;
            return cl;
        }
    }
    // Reached only when no earlier error ended the pass.
    if (cl.error.empty() && !cl.command.empty() && !cl.admin.empty()) {
        cl.error = "--command and an administration request cannot be combined";
    }
    // A value of only spaces, such as --command=" ", counts as missing; an empty --command= leaves
    // command empty and is not caught here.
    if (cl.error.empty() && !cl.command.empty() &&
        cl.command.find_first_not_of(' ') == std::string::npos) {
        cl.error = "--command needs a value";
    }
    return cl;
}

const char* ProgramArguments::Usage() {
    return "Usage: korvane [--home DIR] [--headless] [--command NAME|NUMBER] [--version] [--help]\n"
           "\n"
           "  --home DIR        the server's home directory (korvane.ini, queues, mailboxes);\n"
           "                    default $KORVANE_HOME, else the current directory\n"
           "  --headless        run without windows: event lines on standard output,\n"
           "                    operator messages on standard error\n"
           "  --command NAME    hand one operator command to the server running in the home,\n"
           "                    wait for it to finish and print what ran: process-now (373),\n"
           "                    requeue-bad (374), stop (24310), or any console command by\n"
           "                    name or number (edit-firewall, 305, ...; the README lists\n"
           "                    them); exit 5 when a queue run is already in progress (see\n"
           "                    the README for every exit code)\n"
           "  --version         print the version and exit\n"
           "  --help            print this text and exit\n"
           "\n"
           "  korvane [--home DIR] help   lists every command (accounts, lists, aliases,\n"
           "                    firewall, suppression, catalogs, the queue, check-config);\n"
           "                    every command takes --help\n"
           "  korvane [--home DIR] check-config   prints every setting in effect with its\n"
           "                    source and what is wrong with them; exit 1 on errors\n";
}

const char* ProgramArguments::CheckConfigUsage() {
    return "Usage: korvane [--home DIR] check-config\n"
           "\n"
           "  Prints every setting with the value the server uses and its source, the listeners\n"
           "  (a running server's own, else each tried here) and what is wrong; exit 1 on\n"
           "  errors.\n";
}

}  // namespace korvane
