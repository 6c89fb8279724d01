#pragma once

#include <string>
#include <vector>

namespace korvane {

// Carries out an administration request for the home: through the server running there (its
// single-instance channel), or, when none runs, here while holding the home's lock so that no
// server starts in the middle of the change. Output goes to standard output, refusals to
// standard error. "--password -" reads the password from standard input. Exit codes: 0 done, 1 the
// home or the server could not be reached, 2 the request was not understood, 3 refused, 4 the
// server did not answer in time.
int RunAdministration(int argc, char** argv, const std::string& home,
                      std::vector<std::string> words);

// For an operator command that opens an editor: the administration request that does the
// same without windows ("account add", ...); empty for others.
std::string AdministrationFor(int command);

// The server's side of the channel: the reply line to an "admin" request.
class Administration;
std::string ServeAdministration(Administration& admin, const std::string& encodedWords);

}  // namespace korvane
