#pragma once

#include <string>

namespace korvane {

// What stays of a delivery attempt that never finished. An outbound session writes a marker
// beside its message before it takes it (KV0007.MSG gets KV0007.TRY: the number of attempts
// begun and what identifies that message file) and removes it when the session ends, however
// it ends: delivered, returned, left for later. A marker found when the message is routed
// again can only mean that the server itself stopped during those attempts (a crash, a kill).
// After kMaxUnfinished of them the router sets the message aside instead of trying it once
// more, so no message can stop the server again and again. A marker that names another file
// (the message went, a new one took its number) counts nothing.
class AttemptMarker {
  public:
    static constexpr int kMaxUnfinished = 3;

    explicit AttemptMarker(const std::string& messagePath);

    // Attempts begun for this very message file that never finished.
    int Unfinished() const;
    // One more attempt begins; false when the marker cannot be written.
    bool Begin();
    // The attempt is over (or the message goes): the marker goes.
    void End();

    const std::string& Path() const { return markerPath_; }

    // Removes the markers in dir whose message is gone (delivered or set aside just before the
    // server stopped).
    static void RemoveOrphans(const std::string& dir);

  private:
    std::string messagePath_;
    std::string markerPath_;
};

}  // namespace korvane
