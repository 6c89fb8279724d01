/*
 * Passes plain reads and writes straight to the socket, turning a failed read into the socket's
 * last error code.
 */
#include "net/Transport.h"

#include "platform/Socket.h"

namespace korvane {

int PlainTransport::Read(char* buffer, int& length) {
    return socket_.Read(buffer, length) == 0 ? 0 : socket_.GetLastError();
}

int PlainTransport::Write(const char* buffer, int& length) {
    return socket_.MyWriteRoutine(buffer, length);
}

}  // namespace korvane
