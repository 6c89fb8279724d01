#pragma once

#include <string>

namespace korvane {

class Router;

// The driver of the RAW conversion pass and the mail-command pass of each queue run.
class MailProcesser {
  public:
    explicit MailProcesser(Router& router);

    // Starts the inpost program, then converts every "*.RAW" file present when the pass
    // begins; returns the number converted.
    int ConvertRawFiles();
    // Converts one RAW file; true on success.
    bool DoRawConversion(const std::string& path);
    // Processes the mail-command messages of the server account; the number obeyed.
    int ProcessDaemonMail();

    long TotalConverted() const { return total_; }

    // Starts an inpost/outpost/auto-process command line when its program exists.
    // Returns 0 when started, -1 when the program does not exist (or the line is empty),
    // otherwise the start-failure code (whose text is then displayed).
    static int StartProgram(Router& router, const std::string& commandLine);

  private:
    Router& router_;
    long total_ = 0;
};

}  // namespace korvane
