#pragma once

#include <cstddef>
#include <cstdint>

// The wire values of the mail filter (milter) protocol, version 6. A frame is a 4-byte length
// in network order (counting the command byte and the payload), one command byte, and the
// payload; strings in a payload end with a NUL. The numbers are those of the protocol's public
// headers, mfdef.h and mfapi.h of Debian's libmilter-dev (the filter side's library), which
// both sides of the protocol share.
namespace korvane::milter {

inline constexpr std::uint32_t kVersion = 6;
// The oldest filter version spoken to (version 2 has every step but DATA and unknown commands).
inline constexpr std::uint32_t kOldestVersion = 2;
// Body bytes in one SMFIC_BODY frame, and the payload a filter reads at most in one frame
// unless it negotiated more (MILTER_CHUNK_SIZE, MILTER_MAX_DATA_SIZE).
inline constexpr std::size_t kChunkSize = 65535;
inline constexpr std::size_t kMaxDataSize = 65535;
// The largest payload a filter may send when it negotiated SMFIP_MDS_1M (MILTER_MDS_1M).
inline constexpr std::size_t kMaxDataSize1M = 1024 * 1024 - 1;

// Commands from the server to the filter (SMFIC_*).
namespace cmd {
inline constexpr char kAbort = 'A';
inline constexpr char kBody = 'B';
inline constexpr char kConnect = 'C';
inline constexpr char kMacro = 'D';
inline constexpr char kEndOfMessage = 'E';
inline constexpr char kHelo = 'H';
inline constexpr char kQuitNewConnection = 'K';
inline constexpr char kHeader = 'L';
inline constexpr char kMail = 'M';
inline constexpr char kEndOfHeaders = 'N';
inline constexpr char kOptionNegotiation = 'O';
inline constexpr char kQuit = 'Q';
inline constexpr char kRcpt = 'R';
inline constexpr char kData = 'T';
inline constexpr char kUnknown = 'U';
}  // namespace cmd

// Replies from the filter (SMFIR_*).
namespace reply {
inline constexpr char kAddRecipient = '+';
inline constexpr char kDeleteRecipient = '-';
inline constexpr char kAddRecipientWithArgs = '2';
inline constexpr char kShutdown = '4';
inline constexpr char kAccept = 'a';
inline constexpr char kReplaceBody = 'b';
inline constexpr char kContinue = 'c';
inline constexpr char kDiscard = 'd';
inline constexpr char kChangeSender = 'e';
inline constexpr char kConnectionFailure = 'f';
inline constexpr char kAddHeader = 'h';
inline constexpr char kInsertHeader = 'i';
inline constexpr char kSetSymbolList = 'l';
inline constexpr char kChangeHeader = 'm';
inline constexpr char kOptionNegotiation = 'O';
inline constexpr char kProgress = 'p';
inline constexpr char kQuarantine = 'q';
inline constexpr char kReject = 'r';
inline constexpr char kSkip = 's';
inline constexpr char kTempfail = 't';
inline constexpr char kReplyCode = 'y';
}  // namespace reply

// What a filter may do at the end of a message (SMFIF_*).
namespace action {
inline constexpr std::uint32_t kAddHeaders = 0x001;
inline constexpr std::uint32_t kChangeBody = 0x002;
inline constexpr std::uint32_t kAddRecipient = 0x004;
inline constexpr std::uint32_t kDeleteRecipient = 0x008;
inline constexpr std::uint32_t kChangeHeaders = 0x010;
inline constexpr std::uint32_t kQuarantine = 0x020;
inline constexpr std::uint32_t kChangeSender = 0x040;
inline constexpr std::uint32_t kAddRecipientWithArgs = 0x080;
inline constexpr std::uint32_t kSetSymbolList = 0x100;
inline constexpr std::uint32_t kAll = 0x1FF;  // SMFI_CURR_ACTS
}  // namespace action

// Steps of the protocol a filter may leave out or not answer (SMFIP_*).
namespace step {
inline constexpr std::uint32_t kNoConnect = 0x00000001;
inline constexpr std::uint32_t kNoHelo = 0x00000002;
inline constexpr std::uint32_t kNoMail = 0x00000004;
inline constexpr std::uint32_t kNoRcpt = 0x00000008;
inline constexpr std::uint32_t kNoBody = 0x00000010;
inline constexpr std::uint32_t kNoHeaders = 0x00000020;
inline constexpr std::uint32_t kNoEndOfHeaders = 0x00000040;
inline constexpr std::uint32_t kNoReplyHeader = 0x00000080;
inline constexpr std::uint32_t kNoUnknown = 0x00000100;
inline constexpr std::uint32_t kNoData = 0x00000200;
inline constexpr std::uint32_t kSkip = 0x00000400;
inline constexpr std::uint32_t kRejectedRecipients = 0x00000800;
inline constexpr std::uint32_t kNoReplyConnect = 0x00001000;
inline constexpr std::uint32_t kNoReplyHelo = 0x00002000;
inline constexpr std::uint32_t kNoReplyMail = 0x00004000;
inline constexpr std::uint32_t kNoReplyRcpt = 0x00008000;
inline constexpr std::uint32_t kNoReplyData = 0x00010000;
inline constexpr std::uint32_t kNoReplyUnknown = 0x00020000;
inline constexpr std::uint32_t kNoReplyEndOfHeaders = 0x00040000;
inline constexpr std::uint32_t kNoReplyBody = 0x00080000;
inline constexpr std::uint32_t kHeaderLeadingSpace = 0x00100000;
inline constexpr std::uint32_t kAll = 0x001FFFFF;  // SMFI_CURR_PROT
// Larger frames (SMFIP_MDS_256K, SMFIP_MDS_1M) and the rest of libmilter's internal bits
// (SMFI_INTERNAL): never offered, ignored in an answer.
inline constexpr std::uint32_t kInternal = 0x70000000;
}  // namespace step

// The stages a filter may name macros for in its negotiation answer (SMFIM_*).
namespace macro_stage {
inline constexpr std::uint32_t kConnect = 0;
inline constexpr std::uint32_t kHelo = 1;
inline constexpr std::uint32_t kMail = 2;
inline constexpr std::uint32_t kRcpt = 3;
inline constexpr std::uint32_t kData = 4;
inline constexpr std::uint32_t kEndOfMessage = 5;
inline constexpr std::uint32_t kEndOfHeaders = 6;
inline constexpr std::uint32_t kCount = 7;
}  // namespace macro_stage

// Address families of SMFIC_CONNECT (SMFIA_*).
namespace family {
inline constexpr char kUnknown = 'U';
inline constexpr char kUnix = 'L';
inline constexpr char kInet = '4';
inline constexpr char kInet6 = '6';
}  // namespace family

}  // namespace korvane::milter
