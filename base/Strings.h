#pragma once

#include <string>
#include <string_view>

#include "base/TextFormat.h"

// Every text the server shows, sends or writes, byte for byte. Numbered texts keep the
// numbers the server gives them (8500s operator messages, 9000s default files, 10000 plus a
// code for program-start failures); the other event texts are named by what they announce.
namespace korvane::text {

// ---- numbered operator messages -------------------------------------------------------
inline constexpr int kStopServer = 8516;
inline constexpr int kCantCreateServerAccount = 8580;
inline constexpr int kSetupMissing1 = 8581;
inline constexpr int kSetupMissing2 = 8582;
inline constexpr int kTemplatesMissing1 = 8583;
inline constexpr int kTemplatesMissing2 = 8584;
inline constexpr int kWinsockFailed = 8585;
inline constexpr int kSocketsFailed = 8586;
inline constexpr int kNeedDomainName = 8590;
inline constexpr int kNeedDomainIp = 8591;
inline constexpr int kBadDirMissing = 8592;
inline constexpr int kBadDirNotCreated = 8593;
inline constexpr int kSpoolDirMissing = 8594;
inline constexpr int kSpoolDirNotCreated = 8595;
inline constexpr int kRawDirMissing = 8596;
inline constexpr int kRawDirNotCreated = 8597;
inline constexpr int kInboundDirMissing = 8598;
inline constexpr int kInboundDirNotCreated = 8599;
inline constexpr int kLogPathHasFileName = 8600;
inline constexpr int kLogDirMissing = 8601;
inline constexpr int kLogDirNotCreated = 8602;
inline constexpr int kNeedGateway = 8603;
inline constexpr int kCancelSetup = 8604;
inline constexpr int kProgramStartBase = 10000;

// The text of a numbered string; empty for a number without an entry.
std::string_view LoadString(int id);

// ---- built-in product values ----------------------------------------------------------
inline constexpr std::string_view kProductName = "Korvane";
inline constexpr std::string_view kProductVersion = "2.0";
inline constexpr std::string_view kProductRelease = "rK";
inline constexpr std::string_view kProductId = "Korvane Server v2.0 Beta-32";
inline constexpr std::string_view kMainFrameTitle = "Korvane Smtp/Pop3 Server for 32-bit Windows";

// ---- start-up -------------------------------------------------------------------------
inline constexpr const char* kPreparingRouter = "Preparing Message/Event Router\r\n";
inline constexpr const char* kImportingAccounts = "Importing %d User Accounts\r\n";
inline constexpr const char* kBuildingNameList = "Building Name List\r\n";
inline constexpr const char* kImportingCatalogs = "Importing Catalog List(s)\r\n";
inline constexpr const char* kInitMailProcesser = "Initializing Mail Processer\r\n";
inline constexpr const char* kUnlocking = "Unlocking All Mailboxes and Mail Queues\r\n";
inline constexpr const char* kInitNetworkStatus = "Initializing Network Subsystem";
inline constexpr const char* kInitNetwork = "Initializing Network Subsystem\r\n";
inline constexpr const char* kReadyUsingLine = "Ready Using: %s\r\n";
inline constexpr const char* kNetworkFailure =
    "Network Subsystem Failure, WINSOCK.DLL Not Loaded.\r\n";
inline constexpr const char* kServerStartup = "\r\nServer Startup: %s\r\n";
inline constexpr const char* kReadyUsingDomain = "Ready Using: %s [%s]\r\n";
inline constexpr const char* kStatusTitle = "Message Router - %s [%s]";
inline constexpr const char* kStatusAtRest = "%s [%s]";
inline constexpr const char* kDetectingStatus = "Detecting Domain Information";
inline constexpr const char* kDetecting = "Detecting Domain Information\r\n";
inline constexpr const char* kHostNotResolved = "Host name could not be resolved.\r\n";
inline constexpr const char* kHostResolved = "Host %s resolved to [%s]\r\n";

// ---- configuration --------------------------------------------------------------------
inline constexpr const char* kReadyUsingPrefix = "Ready Using: ";
inline constexpr const char* kConstructingLink = "Constructing Link to Configuration File(s)\r\n";
inline constexpr const char* kVerifyingDirectories = "Verifying Required Directories\r\n";
inline constexpr const char* kImportingTemplates = "Importing Account Template Strings\r\n";
inline constexpr const char* kVerifyingSupportFiles = "Verifying External Support Files\r\n";
inline constexpr const char* kCreatingWelcome = "Creating Default Welcome File: %s\r\n";
inline constexpr const char* kCreatingAccountInfo =
    "Creating Default Account Information File: %s\r\n";
inline constexpr const char* kCreatingHelp = "Creating Default Help File: %s\r\n";
inline constexpr const char* kCreatingMimeTypes =
    "Creating Default MIME Type Definition File: %s\r\n";
inline constexpr const char* kCreatingRfc822Mbf = "Creating Default RFC822 MBF File: %s\r\n";
inline constexpr const char* kCreatingDomainMap = "Creating Default Domain Mapping File: %s\r\n";
inline constexpr const char* kCreatingFirewall = "Creating Default Firewall File: %s\r\n";
inline constexpr const char* kCreatingGlobalKill = "Creating Default Global Kill File: %s\r\n";
inline constexpr const char* kCreatingListWarning = "Creating Default List Warning File: %s\r\n";
inline constexpr const char* kCreatingModListWarning =
    "Creating Default Moderated List Warning File: %s\r\n";
inline constexpr const char* kCreatingAlias = "Creating Default Alias File: %s\r\n";
// A configuration that is there but cannot serve is left untouched and the start refused.
inline constexpr const char* kSetupFileUnreadable =
    "%s is there but cannot be read (%s).  It is left as it is and the server does not start: "
    "make it readable, or move it away to start with the default settings.";
inline constexpr const char* kSetupFileUnknown =
    "%s holds none of the server's sections ([Version], [Domain], [Directories], [Network], "
    "...): it is damaged or not this server's configuration.  It is left as it is and the "
    "server does not start: mend it, or move it away to start with the default settings.";
// A stored value that cannot be used (section, key, value, file, the value used instead).
inline constexpr const char* kSetupBadValue =
    "[SETUP] [%s] %s=%s in %s is not a valid value; using %s\r\n";

// What the values of korvane.ini look like (the table of settings: check-config, the set-up
// dialog and the manual page), and what is wrong with one.
inline constexpr const char* kKindProduct = "text written by the server";
inline constexpr const char* kKindText = "text";
inline constexpr const char* kKindDirectory = "a directory";
inline constexpr const char* kKindDirTemplate = "a directory with text macros";
inline constexpr const char* kKindFile = "a file name";
inline constexpr const char* kKindCommand = "a command line";
inline constexpr const char* kKindHost = "a host name or an IP address";
inline constexpr const char* kKindAddress = "an IP address";
inline constexpr const char* kKindYesNo = "Yes or No";
inline constexpr const char* kKindWords = "one of %s";
inline constexpr const char* kKindNumber = "a whole number from %ld to %ld";
inline constexpr const char* kKindPort = "a port from 1 to 65535";
inline constexpr const char* kKindPortOrNone = "a port from 1 to 65535, or 0 for none";
inline constexpr const char* kKindSize = "a size in bytes, or a number with K, M or G";
inline constexpr const char* kKindHostList = "IP addresses or host names";
inline constexpr const char* kKindNetworkList = "networks such as 10.0.0.0/8 or ::1/128";
inline constexpr const char* kKindServerList = "IP addresses with optional ports";
inline constexpr const char* kKindMinutesList = "numbers of minutes from %ld to %ld";
inline constexpr const char* kKindUser = "a user name of this host";
inline constexpr const char* kKindSpaceReserve =
    "sizes with K, M, G or T, or percentages, separated by commas";
inline constexpr const char* kKindOneHost = "an IP address or a host name";
inline constexpr const char* kKindOneNetwork = "a network";
inline constexpr const char* kKindOneServer = "an IP address with an optional port";
inline constexpr const char* kKindOneMinutes = "a number of minutes from %ld to %ld";
inline constexpr const char* kSettingIsNot = "not %s";
inline constexpr const char* kSettingEntryIsNot = "%s is not %s";
inline constexpr const char* kSetupFieldRefused = "%s=%s: %s.\r\n\r\nMake changes and try again.";
inline constexpr const char* kSettingTooLong = "longer than %zu characters: the rest is cut";

// Default support files (written with CR LF line ends).
extern const std::string_view kDefaultWelcome;
extern const std::string_view kDefaultAccountInfo;
extern const std::string_view kDefaultHelp;
extern const std::string_view kDefaultMimeTypes;
extern const std::string_view kDefaultRfc822Mbf;
extern const std::string_view kDefaultDomainMap;
extern const std::string_view kDefaultFirewall;
extern const std::string_view kDefaultGlobalKill;
extern const std::string_view kDefaultListWarning;
extern const std::string_view kDefaultModListWarning;
extern const std::string_view kDefaultAlias;

// ---- SMTP server replies (the text after the reply code) --------------------------------
inline constexpr Numbered<kStr, kStr, kStr> kSmtpGreeting{8801};
inline constexpr Numbered<kStr, kStr> kSmtpHelo{8802};
inline constexpr Numbered<kStr, kStr> kSmtpEhlo{8803};
inline constexpr Numbered<kStr> kSmtpSenderOk{8804};
inline constexpr Numbered<kStr> kSmtpRecipientOk{8805};
inline constexpr Numbered<kStr> kSmtpRecipientOkMore{8806};
inline constexpr Numbered<> kSmtpEnterMail{8809};
inline constexpr Numbered<> kSmtpBye{8810};
inline constexpr Numbered<> kSmtpWhat{8811};
inline constexpr Numbered<> kSmtpMessageSaved{8812};
inline constexpr Numbered<> kSmtpNoDataFile{8814};
inline constexpr Numbered<> kSmtpReset{8815};
inline constexpr Numbered<> kSmtpNoop{8816};
inline constexpr Numbered<kStr, kStr> kSmtpVerified{8817};
inline constexpr Numbered<kStr> kSmtpNeverHeard{8818};
inline constexpr Numbered<kStr> kSmtpNoSuchList{8821};
inline constexpr Numbered<> kSmtpNoTurn{8823};
inline constexpr Numbered<> kSmtpHelp{8824};
inline constexpr Numbered<kStr, kStr> kSmtpMemberMore{8825};
inline constexpr Numbered<kStr, kStr> kSmtpMember{8826};
inline constexpr Numbered<> kSmtpOutOfSequence{8833};
// SMTP client commands (sent without a reply code).
inline constexpr Numbered<kStr> kSmtpClientHelo{8827};
inline constexpr Numbered<kStr> kSmtpClientMail{8828};
inline constexpr Numbered<kStr> kSmtpClientRcpt{8829};
inline constexpr Numbered<> kSmtpClientData{8830};
inline constexpr Numbered<> kSmtpClientQuit{8831};
inline constexpr Numbered<> kSmtpEhloVrfy{8834};
inline constexpr Numbered<> kSmtpEhloExpn{8835};
inline constexpr Numbered<kNum> kSmtpSessionDone{8837};
inline constexpr Numbered<kNum> kSmtpSessionAborted{8838};
inline constexpr Numbered<> kSmtpNotSaved{8850};
inline constexpr Numbered<> kSmtpLineTooLong{8851};
inline constexpr Numbered<kStr> kSmtpListEmpty{8852};
inline constexpr Numbered<> kSmtpTooManyRecipients{8853};
inline constexpr Numbered<> kSmtpBadAddress{8854};
inline constexpr const char* kSmtpNothingHappens = "250 Nothing Happens\r\n";
// Our own: TLS, authentication, relay control and size limits (RFC 3207, 4954, 1870, 5321).
inline constexpr const char* kTlsEstablished = "TLS established: %s\r\n";
inline constexpr const char* kSmtpStartTlsReady = "220 2.0.0 Ready to start TLS\r\n";
inline constexpr const char* kSmtpTlsUnavailable = "454 4.7.0 TLS not available\r\n";
inline constexpr const char* kSmtpTlsActive = "503 5.5.1 TLS already active\r\n";
inline constexpr const char* kSmtpAuthOk = "235 2.7.0 Authentication successful\r\n";
inline constexpr const char* kSmtpAuthFailed = "535 5.7.8 Authentication credentials invalid\r\n";
inline constexpr const char* kSmtpAuthCancelled = "501 5.7.0 Authentication cancelled\r\n";
inline constexpr const char* kSmtpAuthBadBase64 = "501 5.5.2 Cannot decode the response\r\n";
inline constexpr const char* kSmtpAuthMechanism =
    "504 5.5.4 Unrecognized authentication mechanism\r\n";
inline constexpr const char* kSmtpAuthAlready = "503 5.5.1 Already authenticated\r\n";
inline constexpr const char* kSmtpAuthInTransaction =
    "503 5.5.1 AUTH is not allowed during a mail transaction\r\n";
inline constexpr const char* kSmtpAuthNeedsTls =
    "538 5.7.11 Encryption required for requested authentication mechanism\r\n";
inline constexpr const char* kSmtpAuthRequired = "530 5.7.0 Authentication required\r\n";
inline constexpr const char* kSmtpAuthContinue = "334 %s\r\n";
inline constexpr const char* kSmtpRelayDenied = "550 5.7.1 <%s>... Relaying denied\r\n";
inline constexpr const char* kSmtpSizeExceeded =
    "552 5.3.4 Message size exceeds fixed maximum message size\r\n";
inline constexpr const char* kSmtpBadSize = "501 5.5.4 Syntax error in the SIZE parameter\r\n";
inline constexpr const char* kSmtpNoStorage = "452 4.3.1 Insufficient system storage\r\n";
inline constexpr const char* kSmtpBareLineEnds = "554 5.6.0 Bare CR or LF not allowed\r\n";
inline constexpr const char* kSmtpVrfyAnonymous =
    "252 2.5.2 Cannot VRFY user, but will accept message and attempt delivery\r\n";
inline constexpr const char* kSmtpExpnAnonymous = "502 5.7.0 EXPN not available\r\n";
inline constexpr const char* kSmtpCommandNotTls =
    "530 5.7.0 Must issue a STARTTLS command first\r\n";
inline constexpr const char* kSmtpAuthHidden = "AUTH %s ******\r\n";
inline constexpr const char* kAuthResponseHidden = "******\r\n";
inline constexpr const char* kSpoolFull =
    "[QUEUE] The spool <%s> is nearly full: %ld MB free (%ld MB kept free), %ld%% of its inodes "
    "free; new mail is refused and RAW files wait\r\n";
inline constexpr const char* kSpoolRoomAgain =
    "[QUEUE] The spool <%s> has room again: new mail is taken\r\n";
inline constexpr const char* kRelayRefusedLog =
    "[SMTP] Relaying to <%s> refused for [%s]: not a relay network and not authenticated\r\n";
inline constexpr const char* kClientLinesLeftOut =
    "[LOG] %d more lines caused by [%s] left out of the log\r\n";
inline constexpr const char* kLoginFailedLog =
    "[AUTH] Failed login for <%s> from [%s] (%d in a row; %d for this name); next answer in "
    "%d s\r\n";
inline constexpr const char* kTlsCertificateLoaded = "[TLS] Certificate <%s> loaded\r\n";
inline constexpr const char* kTlsCertificateKept = "[TLS] %s; the certificate in use is kept\r\n";
inline constexpr const char* kTlsCertificateNone = "[TLS] %s; TLS is not offered\r\n";
inline constexpr const char* kOutboundTlsRequired =
    "STARTTLS required by OutboundTls but not offered by the peer.\r\n";
inline constexpr const char* kOutboundTlsRetryClear =
    "TLS handshake failed; trying the host again without TLS.\r\n";
// The listeners of [Security].
inline constexpr const char* kOpeningSmtpsPort = "Opening Smtps Port\r\n";
inline constexpr const char* kReadyUsingSmtps = "Ready Using: Smtps\r\n";
inline constexpr const char* kSmtpsEventsRouted = "Smtps Events Routed To Korvane!\r\n";
inline constexpr const char* kListeningOnSmtps = "Korvane Listening On Smtps Channel!\r\n";
inline constexpr const char* kSmtpsCreateSocketError = "Error attempting Smtps CreateSocket()";
inline constexpr const char* kSmtpsBindError = "Error attempting Smtps BindSocket()";
inline constexpr const char* kSmtpsListenError = "Error attempting Smtps Listen()";
inline constexpr const char* kOpeningPop3sPort = "Opening Pop3s Port\r\n";
inline constexpr const char* kReadyUsingPop3s = "Ready Using: Pop3s\r\n";
inline constexpr const char* kPop3sEventsRouted = "Pop3s Events Routed To Korvane!\r\n";
inline constexpr const char* kListeningOnPop3s = "Korvane Listening On Pop3s Channel\r\n";
inline constexpr const char* kPop3sCreateSocketError = "Error attempting Pop3s CreateSocket()";
inline constexpr const char* kPop3sBindError = "Error attempting Pop3s BindSocket()";
inline constexpr const char* kPop3sListenError = "Error attempting Pop3s Listen()";
inline constexpr const char* kOpeningSubmissionPort = "Opening Submission Port\r\n";
inline constexpr const char* kReadyUsingSubmission = "Ready Using: Submission\r\n";
inline constexpr const char* kSubmissionEventsRouted = "Submission Events Routed To Korvane!\r\n";
inline constexpr const char* kListeningOnSubmission =
    "Korvane Listening On Submission Channel!\r\n";
inline constexpr const char* kSubmissionCreateSocketError =
    "Error attempting Submission CreateSocket()";
inline constexpr const char* kSubmissionBindError = "Error attempting Submission BindSocket()";
inline constexpr const char* kSubmissionListenError = "Error attempting Submission Listen()";
// Subscriptions confirmed from the member's own mailbox.
inline constexpr const char* kSubConfirmSubject = "RE: Please confirm: %s %s";
inline constexpr const char* kSubConfirmText[] = {
    "Someone asked, by mail sent in the name of this address, to %s the list <%s>.",
    "Nothing has changed yet.  To confirm, reply to this message (keep the subject), or send",
    "a message to %s whose text holds the line:",
    "",
    "Confirm %s",
    "",
    "The request lapses in two days.  If you did not ask for it, ignore this message."};
inline constexpr const char* kSubConfirmUnknownSubject = "RE: Confirmation";
inline constexpr const char* kSubConfirmUnknown =
    "The confirmation was not accepted: the token is unknown, used up, lapsed, or was sent to "
    "another address.";
inline constexpr const char* kCmdConfirmAsked = "[CMD] Confirmation of <%s> asked from <%s>\r\n";
// POP3 (RFC 2449, 2595, 5034).
inline constexpr const char* kPopCapaHead = "+OK Capability list follows\r\n";
inline constexpr const char* kPopStlsReady = "+OK Begin TLS negotiation\r\n";
inline constexpr const char* kPopStlsUnavailable = "-ERR TLS not available\r\n";
inline constexpr const char* kPopStlsActive = "-ERR TLS already active\r\n";
inline constexpr const char* kPopUseStls = "-ERR plain-text login refused: use STLS first\r\n";
inline constexpr const char* kPopAuthContinue = "+ \r\n";
inline constexpr const char* kPopAuthMechanism = "-ERR unsupported authentication mechanism\r\n";
inline constexpr const char* kPopAuthCancelled = "-ERR authentication cancelled\r\n";
inline constexpr const char* kPopAuthHidden = "AUTH %s ******\r\n";
// QUIT could not remove every message marked as deleted (RFC 1939).
inline constexpr const char* kPopSomeNotRemoved = "-ERR some deleted messages not removed\r\n";

// ---- POP3 server replies --------------------------------------------------------------
inline constexpr Numbered<kStr, kStr, kStr, kStr> kPopGreeting{8900};
inline constexpr Numbered<kStr> kPopUserOk{8901};
inline constexpr Numbered<> kPopOnlyAuthorization{8903};
inline constexpr Numbered<> kPopOnlyTransaction{8904};
inline constexpr Numbered<kStr> kPopBye{8906};
inline constexpr Numbered<> kPopBadPassword{8907};
inline constexpr Numbered<kStr, kNum, kNum> kPopMailboxHas{8908};
inline constexpr Numbered<kNum, kNum> kPopStat{8909};
inline constexpr Numbered<kNum, kNum> kPopScanLine{8911};
inline constexpr Numbered<kNum> kPopOctets{8912};
inline constexpr Numbered<kNum> kPopDeleted{8913};
inline constexpr Numbered<> kPopUnknown{8914};
inline constexpr Numbered<kNum, kStr> kPopIdLine{8917};
inline constexpr Numbered<> kPopNoSuchMessage{8919};
inline constexpr Numbered<kNum> kPopOnlyPresent{8920};
inline constexpr Numbered<> kPopOk{8921};
inline constexpr Numbered<kStr, kStr> kPopSignOffEmpty{8922};
inline constexpr Numbered<kStr, kStr, kNum> kPopSignOff{8923};
inline constexpr Numbered<kNum> kPopAlreadyDeleted{8924};
inline constexpr Numbered<kStr> kPopClientUser{8925};
inline constexpr Numbered<kStr> kPopClientPass{8926};
inline constexpr Numbered<> kPopClientStat{8927};
inline constexpr Numbered<kNum> kPopClientRetr{8929};
inline constexpr Numbered<kNum> kPopClientDele{8930};
inline constexpr Numbered<> kPopClientQuit{8931};
inline constexpr Numbered<> kPopClientNoop{8932};
inline constexpr Numbered<> kPopLocked{8933};
inline constexpr Numbered<> kPopBusy{8934};
inline constexpr Numbered<kNum> kPopSessionDone{8937};
inline constexpr Numbered<kNum> kPopSessionTimedOut{8938};
inline constexpr Numbered<kNum, kStr> kPopIdOne{8950};
inline constexpr Numbered<> kPopLineTooLong{8951};
inline constexpr const char* kPopNothingHappens = "+OK Nothing Happens\r\n";
inline constexpr const char* kPopPassHidden = "PASS ******\r\n";
inline constexpr const char* kPopSendingTop = "Sending TOP of message [%d]\r\n";
inline constexpr const char* kPopIndexName = "poplock.lck";
inline constexpr const char* kPopIndexSection = "Pop";
inline constexpr const char* kPopKeyIndex = "Message%d-Index";
inline constexpr const char* kPopKeyDelFlag = "Message%d-DelFlag";
inline constexpr const char* kPopKeySize = "Message%d-Size";
inline constexpr const char* kPopKeyMsgFile = "Message%d-MsgFile";
inline constexpr const char* kPopKeyId = "Message%d-Id";
inline constexpr const char* kSendingFile = "Sending <%s> to [%s]\r\n";

// ---- SMTP client: returned mail and outbound events ---------------------------------------
inline constexpr const char* kReturnedFrom = "From <Korvane@%s>";
inline constexpr const char* kReturnedTo = "To <%s>";
inline constexpr const char* kReturnedSubject = "Subject <Returned Mail>";
// The mark of mail the server composes itself (RFC 3834), as a RAW keyword line.
inline constexpr const char* kRawAutoSubmitted = "Auto-Submitted <auto-generated>";
inline constexpr const char* kReturnedNotice1 =
    "   The following message had delivery problems.  This message has been ";
inline constexpr const char* kReturnedNotice2 = "   removed from the outbound queue.";
inline constexpr const char* kReturnedSession = "[Smtp Session]";
inline constexpr const char* kReturnedOriginal = "[Original Message Follows]";
inline constexpr const char* kSpoolingToGateway = "Spooling mail to default gateway.\r\n";
// Our own: why a message goes back without a peer's refusal, and what stays queued.
inline constexpr const char* kRelayLoop =
    "Message has passed through this server %d times; it is returned instead of sent again "
    "(mail loop).\r\n";
inline constexpr const char* kQueuedTooLong =
    "Message could not be delivered for %d days; it is returned to its sender.\r\n";
inline constexpr const char* kUnreadableSetAside =
    "[SMTP] Message <%s> cannot be read to be sent; it is moved to <%s>\r\n";
inline constexpr const char* kStaysQueued =
    "[SMTP] Message <%s> for <%s> stays queued for a later run\r\n";
inline constexpr const char* kReturnNotWritten =
    "[SMTP] Message <%s> could not be returned to <%s> (%s); it stays queued\r\n";

// ---- message files written by the SMTP server -------------------------------------------
inline constexpr const char* kTraceLine = "Recieved: from %s [%s] by %s [%s]; %s";

// ---- server log -----------------------------------------------------------------------
inline constexpr const char* kLogEventHeading = "Event Time/Date             Event Description";
inline constexpr const char* kLogShutdown = "Server Shutdown: ";

// ---- queue run ------------------------------------------------------------------------
inline constexpr const char* kUptime = "%ld Hrs, %02ld Min";
inline constexpr const char* kCountdown = "%ld Min, %02ld Sec";
inline constexpr const char* kOutpostMissing = "\r\nOutpost Process <%s> Can't Be Accessed\r\n";
inline constexpr const char* kInpostMissing = "\r\nInpost process <%s> can't be accessed\r\n";
inline constexpr const char* kConvertingRawStatus = "Converting RAW Format Files to RFC822";
inline constexpr const char* kErrorConverting = "Error converting <%s>\r\n";
inline constexpr const char* kProcessingDaemonStatus = "Processing Daemon Control Mail Messages";
inline constexpr const char* kLockCount = "Lockcount=1";

// ---- router ---------------------------------------------------------------------------
inline constexpr const char* kSenderRejected = "\r\n[ROUTER] Message sent by (%s) rejected!\r\n";
inline constexpr const char* kSenderInGlobalKill =
    "[ROUTER] The sender is listed in the global suppression file.\r\n";
inline constexpr const char* kUnknownLocalUser = "\r\n[ROUTER] Unknown local user <%s>";
inline constexpr const char* kRoutedBack = "[ROUTER] Message <%s> routed back to sender";
inline constexpr const char* kRoutedToPostmaster = "[ROUTER] Message <%s> routed to postmaster";
inline constexpr const char* kRoutedToBad = "[ROUTER] Message <%s> routed to bad message directory";
inline constexpr const char* kCantCreate = "\r\n[ROUTER] Can't create <%s>";
inline constexpr const char* kNotDelivered = "[ROUTER] Message <%s> was not delivered";
inline constexpr const char* kIntendedFor = "[ROUTER] Message intended for <%s>";
inline constexpr const char* kNotRemoved = "[ROUTER] Message was not removed from MLSPOOL";
inline constexpr const char* kFlushFailed =
    "[ROUTER] Delivered copies could not be flushed to disk; their messages stay in the queue\r\n";
inline constexpr const char* kUnreadableKept =
    "[ROUTER] Message <%s> could not be read (%s); it stays where it is\r\n";
inline constexpr const char* kWaitsForFile =
    "[ROUTER] Message <%s> waits in its queue: <%s> cannot be read (%s); mail that needs that "
    "file stays until it can be read\r\n";
inline constexpr const char* kListCopiesNotWritten =
    "[ROUTER] Message <%s> for the list <%s>: its list messages could not be written; it stays "
    "where it is\r\n";
inline constexpr const char* kListExpandedInQueue =
    "[ROUTER] Message <%s> for the list <%s> becomes %d list messages\r\n";
inline constexpr const char* kUnparseableToBad =
    "[ROUTER] Message <%s> has no sender or recipient that can be read; it is moved to <%s>\r\n";
inline constexpr const char* kUnparseableStays =
    "[ROUTER] Message <%s> has no sender or recipient that can be read; it stays in the bad "
    "message directory\r\n";
inline constexpr const char* kCopyFailedKept =
    "[ROUTER] Message <%s> could not be copied to the bad message directory (%s); it stays where "
    "it is\r\n";
inline constexpr const char* kMailDirUnusable =
    "[ROUTER] Mail directory <%s> of <%s> cannot be used: %s; message <%s> stays in the spool\r\n";
inline constexpr const char* kNotCommitted =
    "[ROUTER] Message <%s> could not be made durable as <%s> (%s); it stays where it is\r\n";
inline constexpr const char* kCommitRecovered =
    "[ROUTER] Deliveries cut short by a stop: %d finished, %d undone (their messages stay queued)"
    "\r\n";
inline constexpr const char* kCommitJournalStuck =
    "[ROUTER] The delivery journal <%s> could not be used; deliveries are made without it\r\n";
inline constexpr const char* kPendingRunsCarriedOut =
    "[ROUTER] %d auto-process runs and reply notes left by a stop were carried out\r\n";
inline constexpr const char* kDamagedAddressToBad =
    "[ROUTER] Message <%s> names <%s>, which cannot be used (%s); it is moved to <%s>\r\n";
inline constexpr const char* kDamagedAddressStays =
    "[ROUTER] Message <%s> names <%s>, which cannot be used (%s); it stays in the bad message "
    "directory\r\n";
inline constexpr const char* kPoisonReturned =
    "[ROUTER] Message <%s>: %d attempts to send it never finished (the server stopped during "
    "each); it is returned to its sender as <%s>\r\n";
inline constexpr const char* kPoisonDropped =
    "[ROUTER] Message <%s>: %d attempts to send it never finished (the server stopped during "
    "each); the server's own mail is not returned, it is deleted\r\n";
inline constexpr const char* kPoisonNote =
    "%d attempts to send this message to <%s> never finished; it is not tried again.\r\n";

// ---- mailing lists -------------------------------------------------------------------
inline constexpr const char* kGroupPostRejected =
    "\r\n[ROUTER] Message sent by (%s) to group (%s) rejected\r\n";
inline constexpr const char* kGroupLineSkipped =
    "[ROUTER] Line <%s> of group file <%s> is not an address; it is skipped\r\n";
inline constexpr const char* kGroupSenderSuppressed =
    "[ROUTER] The sender is named in the group's suppression file.\r\n";
inline constexpr const char* kReadOnlySubject = "RE: Group Mail Message Rejected";
inline constexpr const char* kReadOnlyText =
    "A message which recently arrived at this server destined for the\r\n"
    "following mailing list was rejected.  This mailing list is read\r\n"
    "only and does not accept outside message submissions.\r\n";

// ---- RAW converter --------------------------------------------------------------------
inline constexpr const char* kRawMissingFrom = "[RAW] Missing \"from <mailbox@example.org>\"\r\n";
inline constexpr const char* kRawMissingTo = "[RAW] Missing \"to <mailbox@example.org>\"\r\n";
inline constexpr const char* kRawBadAttachment =
    "[RAW] Can't access specified attachment file.\r\n";
inline constexpr const char* kRawMissingBody = "[RAW] Missing message body\r\n";
inline constexpr const char* kRawCantOpen = "[RAW] File can't be opened/accessed\r\n";
inline constexpr const char* kRawWaitsForFile =
    "[RAW] <%s> waits: <%s> cannot be read (%s); it stays until it can be read\r\n";
inline constexpr const char* kRawConverting = "\r\n[RAW] Converting <%s>\r\n";
inline constexpr const char* kRawFrom = "[RAW] From: %s\r\n";
inline constexpr const char* kRawTo = "[RAW] To: %s\r\n";
inline constexpr const char* kRawSubject = "[RAW] Subject: %s\r\n";
inline constexpr const char* kRawSubjectCensored = "[RAW] Subject: <censored>\r\n";
inline constexpr const char* kRawMessageId = "[RAW] Message-Id: %s\r\n";
inline constexpr const char* kRawEncoding = "[RAW] Encoding attached file [%s]\r\n";
inline constexpr const char* kRawCompleted = "[RAW] Convertion completed\r\n";
inline constexpr const char* kRawNoSubject = "None Provided";
inline constexpr const char* kRawMimeNotice =
    "   The following data may contain sections which represent BASE64 encoded\r\n"
    "   file attachments.  These sections will be unreadable without MIME aware\r\n"
    "   tools.  Seek your system administrator if you need help extracting any\r\n"
    "   files which may be embedded within this message.\r\n";
inline constexpr const char* kRawAttachmentCount = ": Message contains [%d] file attachments";
inline constexpr const char* kRawReturnedSubject = "Returned Mail";
inline constexpr const char* kRawReturnedText =
    "   The following RAW format message had parsing problems.  This message has\r\n"
    "   been removed from the outbound queue and has not been delivered.  Please\r\n"
    "   check with your email administrator if you need help.\r\n";
inline constexpr const char* kRawOriginal = "[Original RAW Message]";
inline constexpr const char* kRawServerMailToList =
    "[RAW] <%s> was composed by the server and is addressed to the mailing list <%s>; it is "
    "kept in <%s> and not sent to the list\r\n";
inline constexpr const char* kRawNotPublished =
    "[RAW] The messages of <%s> could not be made durable; the RAW file stays for the next "
    "run\r\n";
inline constexpr const char* kRawCantReturn =
    "[RAW] <%s> could not be returned to its sender; it stays in the RAW directory\r\n";

// ---- message file ---------------------------------------------------------------------
inline constexpr const char* kParsing = "\r\n[RFC822] Parsing Message <%s>\r\n";
inline constexpr const char* kParsedFrom = "[RFC822] From: %s\r\n";
inline constexpr const char* kParsedTo = "[RFC822] To: %s\r\n";
inline constexpr const char* kParsedSubject = "[RFC822] Subject: %s\r\n";
inline constexpr const char* kParsedSubjectCensored = "[RFC822] Subject: <censored>\r\n";
inline constexpr const char* kParsedMessageId = "[RFC822] Message-Id: <%s>\r\n";

// ---- user database --------------------------------------------------------------------
inline constexpr const char* kServerAccountMailbox = "Korvane";
inline constexpr const char* kServerAccountName = "Korvane Server";
inline constexpr const char* kTemplateHasMailbox =
    "You can't use the $MAILBOX$ macro in the Mailbox template.\r\n\r\nClick OK to continue";
inline constexpr const char* kTemplateHasMailDir =
    "You can't use the $MAILDIR$ macro in the Mail Directory template.\r\n\r\nClick OK to continue";
inline constexpr const char* kTemplateHasFileDir =
    "You can't use the $FILEDIR$ macro in the File Directory template.\r\n\r\nClick OK to continue";
inline constexpr const char* kTemplateHasPopName =
    "You can't use the $POPNAME$ macro in the Pop Name template.\r\n\r\nClick OK to continue";
inline constexpr const char* kTemplateHasPopPassword =
    "You can't use the $POPPASSWORD$ macro in the Pop Password template.\r\n\r\nClick OK to "
    "continue";
inline constexpr const char* kAcctMailboxHasDomain =
    "Mailbox names must not include an \"@domain.org\" construct.  This field is for the name of "
    "the mailbox only.\r\n\r\nClick OK to continue";
inline constexpr const char* kAcctMailboxInUse =
    "That mailbox is currently in use on this server.  Mailbox names must be unique.\r\n\r\nClick "
    "OK to continue";
inline constexpr const char* kAcctNeedRealName =
    "You must supply this users real name.\r\n\r\nClick OK to continue";
inline constexpr const char* kAcctReservedName =
    "That name is reserved for Korvane, please pick another one\r\n\r\nClick OK to continue";
inline constexpr const char* kAcctNeedMailbox =
    "You must supply a name for this user's mailbox.\r\n\r\nClick OK to continue";
inline constexpr const char* kAcctNeedMailDir =
    "You must supply this user's mail directory.\r\n\r\nClick OK to continue";
inline constexpr const char* kAcctNeedFileDir =
    "You must supply this user's file directory.\r\n\r\nClick OK to continue";
inline constexpr const char* kAcctNeedPopName =
    "You must supply this user's pop user name.\r\n\r\nClick OK to continue";
inline constexpr const char* kAcctNeedPopPassword =
    "You must supply this user's pop password.\r\n\r\nClick OK to continue";
inline constexpr const char* kAcctNeedForwardAddress =
    "You must specify a forwarding address or uncheck the \"Currently Forwarding\" "
    "checkbox.\r\n\r\nClick OK to continue.";
inline constexpr const char* kAcctMailboxHasSpace =
    "You can't use space characters in mailbox names.\r\n\r\nClick OK to continue";
inline constexpr const char* kAcctMailboxListServ =
    "You can't use that mailbox name.\r\n\r\nClick OK to continue";
inline constexpr const char* kAcctMailDirHasSpace =
    "You can't use space characters in mail directories.\r\n\r\nClick OK to continue";
inline constexpr const char* kAcctFileDirHasSpace =
    "You can't use space characters in file directories.\r\n\r\nClick OK to continue";
inline constexpr const char* kAcctMailDirNotCreated =
    "The mail directory you have specified doesn't exist and could not be created.  Please insure "
    "that you have access rights to the specified location and that you have not used illegal "
    "characters in the directory name itself.\r\n\r\nClick OK to continue";
inline constexpr const char* kAcctFileDirNotCreated =
    "The file directory you have specified doesn't exist and could not be created.  Please insure "
    "that you have access rights to the specified location and that you have not used illegal "
    "characters in the directory name itself.\r\n\r\nClick OK to continue";
inline constexpr const char* kAcctPopNameInUse =
    "That pop user name is used by another account.  Pop user names must be unique.\r\n\r\nClick "
    "OK to continue";
// The command line's refusal of a POP name another account holds.
inline constexpr const char* kAdminPopNameHeld =
    "The POP name %s is already used by the account %s (POP names must be unique); choose "
    "another with --pop-name NAME.";
// A record line holding a control character would not load again.
inline constexpr const char* kAcctControlCharacters =
    "Account fields can't hold control characters such as tabs or line breaks.\r\n\r\nClick OK "
    "to continue";
// Two accounts may not share a directory (the text names the directory, how it lies to the
// other account's mail or file directory, and that account's mailbox and real name).
inline constexpr const char* kAcctMailDirShared =
    "That mail directory is, holds or lies inside another account's directory.  Each account "
    "needs a mail directory of its own: choose another one (on the command line: --mail-dir "
    "DIR).\r\n\r\nClick OK to continue";
inline constexpr const char* kAcctFileDirShared =
    "That file directory is, holds or lies inside another account's directory.  Each account "
    "needs a file directory of its own: choose another one (on the command line: --file-dir "
    "DIR).\r\n\r\nClick OK to continue";
inline constexpr const char* kAcctMailDirSharedWith =
    "The mail directory %s %s the %s directory of the account %s (%s), so the two accounts "
    "would read each other's mail.  Each account needs a mail directory of its own: choose "
    "another one (on the command line: --mail-dir DIR).\r\n\r\nClick OK to continue";
inline constexpr const char* kAcctFileDirSharedWith =
    "The file directory %s %s the %s directory of the account %s (%s), so the two accounts "
    "would mix their mail and files.  Each account needs a file directory of its own: choose "
    "another one (on the command line: --file-dir DIR).\r\n\r\nClick OK to continue";
inline constexpr const char* kCompanionUnreadable =
    "%s is there but cannot be read (%s), so the account is not stored: its other entries would "
    "be lost.  Make it readable by the server's user and try again.";
inline constexpr const char* kAcctMailDirServers =
    "That mail directory is, holds or lies inside one of the server's own directories (its "
    "home, a queue, the log or a gateway's messages).  Each account needs a mail directory of "
    "its own: choose another one (on the command line: --mail-dir DIR).\r\n\r\nClick OK to "
    "continue";
inline constexpr const char* kAcctFileDirServers =
    "That file directory is, holds or lies inside one of the server's own directories (its "
    "home, a queue, the log or a gateway's messages).  Each account needs a file directory of "
    "its own: choose another one (on the command line: --file-dir DIR).\r\n\r\nClick OK to "
    "continue";
inline constexpr const char* kAcctMailDirServersWith =
    "The mail directory %s %s %s (%s), so the server's own files would be taken for mail.  Each "
    "account needs a mail directory of its own: choose another one (on the command line: "
    "--mail-dir DIR).\r\n\r\nClick OK to continue";
inline constexpr const char* kAcctFileDirServersWith =
    "The file directory %s %s %s (%s), so the account's files would mix with the server's own.  "
    "Each account needs a file directory of its own: choose another one (on the command line: "
    "--file-dir DIR).\r\n\r\nClick OK to continue";
inline constexpr const char* kCantDeleteAccount =
    "You can't delete this account.\r\n\r\nClick OK to continue.";
inline constexpr const char* kDeleteUserQuestion = "%s\r\n\r\nDelete this user?";
inline constexpr const char* kWelcomeSubject = "Welcome to the email system for domain ";
inline constexpr const char* kUserRecordSkipped =
    "[USERS] Record %d of %s holds control characters and was skipped\r\n";
inline constexpr const char* kUserListMadePrivate =
    "[USERS] %s holds the passwords but others could read it (mode %03o); it is now readable by "
    "its owner only\r\n";
inline constexpr const char* kUserListNotRewritten =
    "[USERS] %s was not read whole and is not rewritten; no account was changed\r\n";
// A save that finds its account changed or gone since it was read (%s: the mailbox).
inline constexpr const char* kAccountChangedSinceRead =
    "The account %s was changed by someone else after it was read; nothing was saved.  Read it "
    "again and repeat the change.";
inline constexpr const char* kAccountGoneSinceRead =
    "The account %s no longer exists; nothing was saved.";
inline constexpr const char* kUserListNotWritten = "%s could not be written; nothing was saved.";

// ---- auto responders -------------------------------------------------------------------
inline constexpr const char* kAutoResponderInstalled =
    "Auto responder installed.\r\n\r\nClick OK to continue";
inline constexpr const char* kRemoveAutoResponder =
    "Remove any auto responder which may be set for set for this mailbox?\r\n\r\nAre you sure?";
// The auto-response file could not be written (%s: its path).
inline constexpr const char* kAutoResponseNotWritten =
    "%s could not be written; the auto responder was not changed.\r\n\r\nClick OK to continue";

// ---- mailing lists --------------------------------------------------------------------
extern const std::string_view kGroupHeader;  // the comment block that opens a group file
inline constexpr const char* kGroupNameLength =
    "Groups must have a name from 1 to 8 characters in length.\r\n\r\nClick OK to continue";
inline constexpr const char* kGroupNameSpace =
    "Groups can't contain space characters as part of their name.\r\n\r\nClick OK to continue";
inline constexpr const char* kGroupNeedModerator =
    "If you wish to appoint someone as a moderator of this list you must enter their email "
    "address.\r\n\r\nClick OK to continue";
inline constexpr const char* kCantDeleteGroup =
    "You can't delete this group.\r\n\r\nClick OK to continue.";
inline constexpr const char* kDeleteGroupQuestion = "%s\r\n\r\nDelete this group?";
// A new list may not take over the mail of an address that is in use (%s: the name).
inline constexpr const char* kGroupNameIsMailbox =
    "The name %s is the mailbox of an account; a list of that name would take over its mail.";
inline constexpr const char* kGroupNameReserved =
    "The name %s is reserved for the server; a list of that name would take over its mail.";
inline constexpr const char* kGroupExists = "A list named %s exists already; it was left as it is.";
inline constexpr const char* kGroupNoWelcomeFile =
    "The welcome file you have specified doesn't exist or can't be accessed!\r\n\r\nClick OK to "
    "continue";
inline constexpr const char* kGroupNoKillFile =
    "The suppression file you have specified doesn't exist or can't be accessed!\r\n\r\nClick OK "
    "to continue";
// A list name is a file name and the mailbox part of an address.
inline constexpr const char* kGroupNameChars =
    "Groups can't contain the characters @ / \\ * ? or control characters as part of their "
    "name.\r\n\r\nClick OK to continue";
// An editor's file could not be replaced (%s: the file); the old file is unchanged.
inline constexpr const char* kEditorNotSaved =
    "%s could not be written; nothing was saved.\r\n\r\nClick OK to continue";

// ---- aliases, firewall, suppression ----------------------------------------------------
inline constexpr const char* kAliasNeedFrom =
    "You must enter an alias to translate FROM.\r\n\r\nClick OK to continue";
inline constexpr const char* kAliasIsMailbox =
    "That alias conflicts with an existing mailbox name.  You can't use that alias.\r\n\r\nClick "
    "OK to Continue";
inline constexpr const char* kAliasInUse =
    "That alias is already in use.\r\n\r\nClick OK to continue";
// Our own: an alias stands for an account or a list chosen from the editor's list.
inline constexpr const char* kAliasNeedTarget =
    "You must choose the mailbox or list this alias stands for.\r\n\r\nClick OK to continue";
inline constexpr const char* kFirewallNeedAddress =
    "You must enter an IP address of the form nnn.nnn.nnn.nnn.\r\n\r\nClick OK to continue";
inline constexpr const char* kKillFileNeedAddress =
    "You must enter an address to add to the list first.\r\n\r\nClick OK to continue";
inline constexpr const char* kDomainMapNeedFrom =
    "You must enter a domain name to translate FROM.\r\n\r\nClick OK to continue";
inline constexpr const char* kDomainMapNeedTo =
    "You must enter a domain name to translate TO.\r\n\r\nClick OK to continue";
inline constexpr const char* kDomainMapSame =
    "That translation would be a waste of time.\r\n\r\nClick OK to continue";
// Our own: entries that would not read back as they were entered.
inline constexpr const char* kTableEntryHasEquals =
    "A name in this table can't contain \"=\".\r\n\r\nClick OK to continue";
inline constexpr const char* kTableEntryTooLong =
    "That entry is too long for this table.\r\n\r\nClick OK to continue";
inline constexpr const char* kTableNotWritten =
    "%s could not be written; nothing was changed.\r\n\r\nClick OK to continue";
// An editor's file was changed, created or removed after the editor read it (%s: the file).
// An editor's table that is there but could not be read (%s: the file); saving would lose
// the entries it could not show.
inline constexpr const char* kTableUnreadable =
    "%s could not be read, so this editor could not show its entries; nothing was saved.  "
    "Check the file's permissions, then open the editor again.\r\n\r\nClick OK to continue";
inline constexpr const char* kTableChangedMeanwhile =
    "%s was changed by someone else after this editor read it; nothing was saved.  Close the "
    "editor and open it again to see the change, then repeat yours.\r\n\r\nClick OK to continue";

// ---- gateways -------------------------------------------------------------------------
inline constexpr const char* kGatewayMessageDirMissing =
    "The message storage directory doesn't exist.\r\n\r\nCreate it now?";
inline constexpr const char* kGatewayFileDirMissing =
    "The file storage directory doesn't exist.\r\n\r\nCreate it now?";
inline constexpr const char* kGatewayDirNotCreated = "Directory couldn't be created!\r\nRespecify?";
inline constexpr const char* kGatewayInstalled = "Gateway installed.\r\n\r\nClick OK to continue";
inline constexpr const char* kGatewayRemoveQuestion = "Remove this gateway?\r\n\r\nAre you sure?";
// Our own: a gateway is named by the domain it serves.
inline constexpr const char* kGatewayNeedDomain =
    "You must enter the domain name this gateway serves.\r\n\r\nClick OK to continue";
inline constexpr const char* kGatewayBadDomain =
    "A gateway's domain name can't contain spaces or the characters [ ] = ;\r\n\r\nClick OK to "
    "continue";
inline constexpr const char* kGatewayFormatNotInstalled =
    "The format file %s could not be copied into the program directory.\r\n\r\nClick OK to "
    "continue";

// ---- mail-command replies -------------------------------------------------------------
inline constexpr const char* kNoSuchUserSubject = "RE: No such user";
inline constexpr const char* kNoSuchUserLine = "%s - no such user here.";
inline constexpr const char* kOriginalMessage = "[Original Message]";
inline constexpr const char* kHelpSubject = "RE: Help Information";
inline constexpr const char* kHelpRecognized = "HELP command recognized";
inline constexpr const char* kAccountInfoSubject = "RE: Account Information";
inline constexpr const char* kAccountInfoRecognized = "ACCOUNT INFO command recognized";
inline constexpr const char* kUserListSubject = "RE: User List";
inline constexpr const char* kUsersRecognized = "USERS command recognized";
inline constexpr const char* kGroupListSubject = "RE: Group List";
inline constexpr const char* kListsRecognized = "LISTS command recognized";
inline constexpr const char* kGroupInfoMissing = "  Group information file not available.";
inline constexpr const char* kFormatsSubject = "RE: Mail Formats Supported";
inline constexpr const char* kFormatsRecognized = "MAIL FORMATS command recognized";
inline constexpr const char* kSubscriptionSubject = "RE: Subscription Information";
inline constexpr const char* kSubscribeRecognized = "SUBSCRIBE <%s> command recognized";
inline constexpr const char* kSubscribed =
    "You have been successfully added to the requested group.";
inline constexpr const char* kNotSubscribed =
    "Your name couldn't be added to the requested group for one of the\r\n"
    "following reasons:\r\n"
    "\r\n"
    "1) You may already be a member\r\n"
    "2) There is no such named group\r\n"
    "3) The list is closed to further subscription requests\r\n";
inline constexpr const char* kUnsubscribeRecognized = "UNSUBSCRIBE <%s> command recognized";
inline constexpr const char* kUnsubscribed =
    "You have been successfully removed from the requested group.";
inline constexpr const char* kNotUnsubscribed =
    "Your name couldn't be removed from the requested group for\r\n"
    "one of the following reasons:\r\n"
    "\r\n"
    "1) There is no such named group\r\n"
    "2) You are not a member of the requested group\r\n";
inline constexpr const char* kAccountModSubject = "RE: Account Modification";
inline constexpr const char* kAccountAltered = "The following account settings have been altered:";
inline constexpr const char* kAccountNotAltered =
    "The following account setting has not been altered:";
inline constexpr const char* kGetRecognized = "GET <%s> command recognized";
inline constexpr const char* kNoLongerForwarding = "no longer forwarding mail";
// Why an account change by mail was refused (beside the account checks' own texts).
inline constexpr const char* kDirOutsideRoot =
    "The directory must lie inside %s and may not be, hold or lie inside a queue directory or "
    "another account's directory.";
inline constexpr const char* kDirChangesClosed =
    "Directories can't be changed by mail on this server.";
inline constexpr const char* kUnknownMailFormat = "There is no mailbox format of that name.";
inline constexpr const char* kBadForwardAddress =
    "A forwarding address must be a plain mailbox@domain address.";
inline constexpr const char* kChangeNotStored = "The account list could not be stored.";
// Event lines of the command pass.
inline constexpr const char* kCmdProcessing = "\r\n[COMMAND] Processing <%s> from <%s>\r\n";
inline constexpr const char* kCmdUnreadable =
    "[COMMAND] <%s> has no sender or recipient that can be read; removed\r\n";
inline constexpr const char* kCmdAutomated =
    "[COMMAND] <%s> is automated mail (%s); removed without running its commands\r\n";
inline constexpr const char* kCmdBadCredentials =
    "[COMMAND] <%s> names POP user <%s> without its password or remote control; removed without "
    "a reply\r\n";
inline constexpr const char* kCmdNoBody = "[COMMAND] <%s> has no message body; removed\r\n";
inline constexpr const char* kCmdLine = "[COMMAND] %s\r\n";
inline constexpr const char* kCmdRefused = "[COMMAND] %s refused: %s\r\n";
inline constexpr const char* kCmdNeedsAccount =
    "[COMMAND] %s needs valid credentials in the subject; skipped\r\n";
inline constexpr const char* kCmdRepeated = "[COMMAND] %s repeated; answered once\r\n";
inline constexpr const char* kCmdReplyLimit =
    "[COMMAND] <%s> asks for more than %d replies; the rest is skipped\r\n";
inline constexpr const char* kCmdGetRefused =
    "[COMMAND] GET <%s> from catalog <%s> refused: no such catalog, password or file\r\n";
inline constexpr const char* kCmdNotRemoved = "[COMMAND] <%s> could not be removed\r\n";
inline constexpr const char* kCmdDone = "[COMMAND] <%s>: %d repl(ies) written\r\n";
inline constexpr const char* kCmdLocked =
    "[COMMAND] The server account's mailbox is open in a POP3 session; its mail waits\r\n";

// ---- file catalogs --------------------------------------------------------------------
inline constexpr const char* kCatalogNameLength =
    "Catalogs must have a name from 1 to 8 characters in length.\r\n\r\nClick OK to continue";
inline constexpr const char* kCatalogNameSpace =
    "Catalogs can't contain space characters as part of their name.\r\n\r\nClick OK to "
    "continue";
inline constexpr const char* kCatalogNeedPassword =
    "You must specify a password for this catalog.\r\n\r\nClick OK to continue";
inline constexpr const char* kDeleteCatalogQuestion = "%s\r\n\r\nDelete this catalog?";
// A new catalog, or a renamed one, may not replace another catalog (%s: the name).
inline constexpr const char* kCatalogExists =
    "A catalog named %s exists already; it was left as it is.\r\n\r\nClick OK to continue";

// ---- operator commands ----------------------------------------------------------------
inline constexpr const char* kLookupNeedHost =
    "You must enter a domain name or IP address to resolove.\r\n\r\nClick OK to continue";
inline constexpr const char* kLookupCancelPending =
    "Closing this dialog box will cancel a pending host resolution.\r\n\r\nAre you sure you want "
    "to do this?";
inline constexpr const char* kPrintEventsTitle = "System Messages and Events";
// Edit and Delete with nothing selected in the status window's name list (%s: "account",
// "list" or "catalog").
inline constexpr const char* kSelectFirst =
    "Select the %s in the status window's list first.\r\n\r\nClick OK to continue";
// The selected entry no longer exists as it was listed (changed or removed by another writer).
inline constexpr const char* kSelectionGone =
    "The selected %s was changed or removed since it was listed; the list now shows it as it "
    "is.\r\n\r\nClick OK to continue";
inline constexpr const char* kNotDeleted = "%s could not be deleted.\r\n\r\nClick OK to continue";
inline constexpr const char* kImportCantRead = "The import file %s could not be read.";
inline constexpr const char* kImported = "[USERS] %d account(s) imported from %s\r\n";
inline constexpr const char* kTextCantRead = "The file %s could not be read.";
inline constexpr const char* kBackgroundCantRead = "The file %s could not be shown as a picture.";
// Text windows: refusals, the question before closing a changed text, a failed print.
inline constexpr const char* kTextCantWrite =
    "The file %s could not be written.\r\n\r\nClick OK to continue";
inline constexpr const char* kTextNotText =
    "The file %s is not a text file and cannot be edited here.\r\n\r\nClick OK to continue";
inline constexpr const char* kTextTooLarge =
    "The file %s is too large to edit here (more than %d megabytes).\r\n\r\nClick OK to "
    "continue";
inline constexpr const char* kTextChanged = "%s has changed.\r\n\r\nClose it and lose the changes?";
inline constexpr const char* kTextChangedOnDisk =
    "%s was changed by another program since it was opened here.\r\n\r\nReplace it with this "
    "text?";
inline constexpr const char* kUntitledText = "Untitled%d";
inline constexpr const char* kPrintFailed = "The document could not be printed.";
inline constexpr const char* kNeedsWindows = "this command needs the windowed console";

// ---- mailbox formats ------------------------------------------------------------------
inline constexpr const char* kHideLineMarker = "__HIDE-THIS-LINE!__";

// ---- sockets --------------------------------------------------------------------------
inline constexpr const char* kWinsockError = "Winsock Error %d %s";
// The text of a socket error code, "(???): Unknown error or no error" for one not in the table.
std::string_view SocketErrorText(int code);

// ---- network start and listeners --------------------------------------------------------
// Our own: the line after each "Listening On" line, naming where the listener opened.
inline constexpr const char* kListenerOpenAt = "%s listener open on %s port %d%s\r\n";
inline constexpr const char* kListenerOpenTls = " (implicit TLS)";
inline constexpr const char* kOpeningSmtpPort = "Opening Smtp Port\r\n";
inline constexpr const char* kReadyUsingSmtp = "Ready Using: Smtp\r\n";
inline constexpr const char* kSmtpEventsRouted = "Smtp Events Routed To Korvane!\r\n";
inline constexpr const char* kListeningOnSmtp = "Korvane Listening On Smtp Channel!\r\n";
inline constexpr const char* kOpeningPopPort = "Opening Pop3 Port\r\n";
inline constexpr const char* kReadyUsingPop = "Ready Using: Pop3\r\n";
inline constexpr const char* kPopEventsRouted = "Pop3 Events Routed To Korvane!\r\n";
inline constexpr const char* kListeningOnPop = "Korvane Listening On Pop3 Channel\r\n";
inline constexpr const char* kSmtpCreateSocketError = "Error attempting Smtp CreateSocket()";
inline constexpr const char* kSmtpBindError = "Error attempting Smtp BindSocket()";
inline constexpr const char* kSmtpListenError = "Error attempting Smtp Listen()";
inline constexpr const char* kPopCreateSocketError = "Error attempting Pop3 CreateSocket()";
inline constexpr const char* kPopBindError = "Error attempting Pop BindSocket()";
inline constexpr const char* kPopListenError = "Error attempting Pop Listen()";
inline constexpr const char* kSmtpAcceptError = "Error attempting Smtp Accept() on new connection.";
inline constexpr const char* kPopAcceptError = "Error attempting Pop Accept() on new connection.";
inline constexpr const char* kNoSmtpChild =
    "Couldn't create SMTP child window!\r\n\r\nClick OK to continue";
inline constexpr const char* kNoPopChild =
    "Couldn't create POP child window!\r\n\r\nClick OK to continue";
inline constexpr const char* kNoRawChild =
    "Couldn't create RAW child window!\r\n\r\nClick OK to continue";

// ---- TCP sessions -----------------------------------------------------------------------
inline constexpr const char* kSmtpWindowTitle = "Smtp Connection";
inline constexpr const char* kPopWindowTitle = "Pop Connection";
inline constexpr const char* kPopSessionTitle = "Pop Session - %s";
inline constexpr const char* kPopIndexNotWritten = "Couldn't write the mailbox index <%s>.\r\n";

// ---- POP3 collection ------------------------------------------------------------------------
inline constexpr const char* kScheduleFileName = "SCHEDULE.DAT";
inline constexpr const char* kCollectionLockText = "Locked";
inline constexpr const char* kCollectedIdsFileName = "popcollected.dat";
inline constexpr const char* kCollectionSender = "Korvane@%s";
inline constexpr const char* kCollectionLineTooLong = "Reply line too long from the POP3 host\r\n";
inline constexpr const char* kCollectedNotStored =
    "Collected message %d could not be stored (%s); it stays on the POP3 host.\r\n";
inline constexpr const char* kCollectedSizeMismatch = "size differs from what was received";
inline constexpr const char* kCollectedNotWritten = "the copy could not be written";
inline constexpr const char* kCollectedNotFlushed = "the copy could not be flushed";
inline constexpr const char* kCollectedStored =
    "Collected message %d stored for %d recipient(s)\r\n";
inline constexpr const char* kCollectedNotLocal =
    "Collected message %d for <%s> is not for this domain; it is not sent out\r\n";
inline constexpr const char* kCollectedToBad =
    "Collected message %d has no local recipient; moved to <%s>\r\n";
inline constexpr const char* kCollectedIdsNotWritten =
    "Couldn't write the list of collected messages <%s>; message %d stays on the POP3 host.\r\n";
inline constexpr const char* kCollectionLockFailed = "Couldn't create the collection lock <%s>\r\n";
inline constexpr const char* kSmtpWindowTitleNamed = "Smtp Connection - %s";
inline constexpr const char* kSmtpCloseQuestion =
    "Shutting down this window may terminate a mail transaction.\r\n\r\nAre you sure you want "
    "to do this?";
inline constexpr const char* kClosedByOperator = "Session closed by the operator.\r\n";
inline constexpr const char* kTranscriptLine = "[%d] %s";
// A session's transcript beyond what the log takes of it (bytes, lines).
inline constexpr const char* kTranscriptOmitted =
    "... %s bytes in %s lines of this session left out of the log ...\r\n";
inline constexpr const char* kFirewallAlert =
    "TCP connect attempted from [%s]\r\n**FIREWALL ALERT**\r\nExcluded IP attempting to "
    "connect.\r\nConnection refused.";
inline constexpr const char* kAcceptingFrom = "Accepting TCP connection from [%s]\r\n";
inline constexpr const char* kAttemptingConnection = "Attempting TCP Connection to [%s]\r\n";
inline constexpr const char* kDnsInProgress = "DNS resolution of [%s] in progress...\r\n";
inline constexpr const char* kErrorBinding = "Error binding socket\r\n";
inline constexpr const char* kErrorConnecting = "Error connecting socket\r\n";
inline constexpr const char* kHostResolvedTo = "Host [%s] resolved to [%s]\r\n";
inline constexpr const char* kGatewayNotResolved = "Gateway host [%s] couldn't be resolved!\r\n";
inline constexpr const char* kNoHostForMail = "Can't find a host to transact mail with!\r\n";
inline constexpr const char* kHostNotResolvedNamed = "Host [%s] couldn't be resolved.\r\n";
inline constexpr const char* kTryingGateway = "Attempting to send message to gateway.\r\n";
inline constexpr const char* kErrorAttemptingConnect = "Error attempting to connect\r\n";
inline constexpr const char* kErrorReading = "Error reading from socket\r\n";
inline constexpr const char* kErrorWriting = "Error writing to socket\r\n";
inline constexpr const char* kErrorWritingTransfer = "Error writing to socket!\r\n";
inline constexpr const char* kErrorClosing = "Error closing socket\r\n";
inline constexpr const char* kClosedByRemote = "[%d]  Connection closed by remote system\r\n";
inline constexpr const char* kTransferComplete = "Transfer Complete.\r\n";
inline constexpr const char* kInactivityTimeout = "Inactivity timeout in %ld:%02ld";
inline constexpr const char* kConnectionTimedOut = "Connection timed out!\r\n";
// Our own: a peer that leaves what is sent to it unread, and a file that fails mid-transfer.
inline constexpr const char* kPeerNotReading = "Peer is not reading what is sent to it.\r\n";
inline constexpr const char* kTransferReadError =
    "Error reading file <%s>, transfer abandoned.\r\n";
// Our own: a connection refused by a session limit (closed without a reply), and a session
// past its lifetime.
// Our own, at shutdown: how many group commits took received messages into the spool.
inline constexpr const char* kSpoolCommits = "Spool commits: %ld, carrying %ld messages\r\n";
inline constexpr const char* kLargestGroupCommit =
    "[QUEUE] Largest group commit so far: %ld messages taken out of their queue\r\n";
inline constexpr const char* kLifetimeReached = "Session lifetime of 3 hours reached.\r\n";
// An inbound session that had not got going, ended early to free its place.
inline constexpr const char* kIdleWhileBusy =
    "No progress for %d seconds while fewer than a fifth of the session places are free.\r\n";
// korvane check-config: where a value comes from, what it cannot be, and the listeners.
inline constexpr const char* kSourceFile = "file";
inline constexpr const char* kSourceDefault = "default";
inline constexpr const char* kSourceDetected = "detected";
inline constexpr const char* kSourceUnusable = "the file's %s cannot be used";
inline constexpr const char* kSourceFileInPart = "file, see the error below";
inline constexpr const char* kServerUses = " (the server uses %s)";
inline constexpr const char* kDetectionWouldChoose = "; auto-detection would choose %s";
inline constexpr const char* kDetectionFindsNothing = "; auto-detection finds nothing";
// Headless start with settings missing: there is no dialog, so say what stands in for them.
inline constexpr const char* kSetupMissingHeadless =
    "%s lacks settings; running headless there is no set-up dialog, so these are used: %s. "
    "Add them to the file to choose your own.";
inline constexpr const char* kUnknownSetting = "[%s] %s is not a setting of this server";
inline constexpr const char* kUnknownSection =
    "[%s] is not a section of this server: its keys are not read";
inline constexpr const char* kRepeatedSection =
    "[%s] appears again: only the first section of that name is read";
inline constexpr const char* kOpenRelay =
    "[Security] RelayNetworks %s lets a wide part of the Internet relay without logging in: "
    "this is an open relay";
inline constexpr const char* kListenersOpen = "Listeners of the running server:\n";
inline constexpr const char* kListenersTried = "Listeners (tried here; no server runs):\n";
inline constexpr const char* kListenerLine = "  %s [%s] port %d: %s\n";
inline constexpr const char* kListenerCannotOpen = "cannot be opened: %s";
inline constexpr const char* kListenerImplicitTls = "TLS";
inline constexpr const char* kListenerStartTls = "STARTTLS";
inline constexpr const char* kListenerNoTls = "no TLS (no certificate)";
// korvane check-config: few places on a listener others can reach.
inline constexpr const char* kFewSessionPlaces =
    "[Network] MaxSessions is %d on %s, which is not a loopback address: a few clients can take "
    "every place (100 or more is usual)";
inline constexpr const char* kRefusedSessionLimit =
    "Connection from [%s] refused: %d sessions open, the limit of [Network] MaxSessions\r\n";
inline constexpr const char* kRefusedAddressLimit =
    "Connection from [%s] refused: %d sessions open from that address, the limit of [Network] "
    "MaxSessionsPerAddress\r\n";

// ---- delivery services --------------------------------------------------------------------
// Delivery confirmation (RAW file lines).
inline constexpr const char* kConfirmSubject = "Certified Delivery Confirmation";
inline constexpr const char* kConfirmText[] = {
    "A message which requested delivery confirmation recently arrived",
    "at this server.  This server honors all delivery confirmation",
    "requests whether generated from local mail traffic or from mail",
    "recieved via an outside source (such as Smtp/Pop3)."};
inline constexpr const char* kConfirmMessageId = "Message-Id: ";
inline constexpr const char* kConfirmTo = "        To: ";
inline constexpr const char* kConfirmFrom = "      From: ";
inline constexpr const char* kConfirmSubjectLine = "   Subject: ";
inline constexpr const char* kConfirmTimeStamp = "Time-Stamp: ";
inline constexpr const char* kConfirmDomain = "Recieving Domain: ";
inline constexpr const char* kBadMessageQueueSender = "BadMessageQueue@%s";
// Forwarded copy (RAW file lines).
inline constexpr const char* kCarbonCopyText[] = {
    "The following message arrived at this server destined for your mailbox.",
    "This server honors all requests for mail forwarding and has spawned a",
    "copy of this message which you are reading now.  The original copy was",
    "not removed from your home mailbox."};
inline constexpr const char* kOriginalFollows = "[Original Message Follows]";
// Attachment extraction.
inline constexpr const char* kDecodedNote = ": Decoded File:  (%d) %s";
inline constexpr const char* kDecodingBase64 = "[RFC822] Decoding Base64/MIME: %s\r\n";
// Our own: why a side effect of a delivery was not carried out, and gateway failures.
inline constexpr const char* kForwardRefused =
    "[ROUTER] Forwarding of <%s> to <%s> refused: %s\r\n";
inline constexpr const char* kConfirmRefused =
    "[ROUTER] Delivery confirmation to <%s> not sent: %s\r\n";
inline constexpr const char* kAutoReplySkipped = "[ROUTER] No auto-reply to <%s>: %s\r\n";
inline constexpr const char* kAutoProcessFailed =
    "[ROUTER] Auto-process program <%s> could not be started (code %d)\r\n";
inline constexpr const char* kRawNotWritten = "[ROUTER] Couldn't write a RAW file for <%s>\r\n";
inline constexpr const char* kAttachmentRefused =
    "[RFC822] Attachment name <%s> refused; the part stays in the message\r\n";
inline constexpr const char* kAttachmentFailed =
    "[RFC822] Couldn't extract <%s> (%s); the message stays in the spool\r\n";
inline constexpr const char* kGatewayNoDirectory =
    "[ROUTER] Setting problem: gateway <%s> has no message directory (gateways.dat); its mail "
    "waits in the spool and goes back to its senders after %d days\r\n";
inline constexpr const char* kGatewayNoDirectoryNote = "Gateway <%s> has no message directory.\r\n";
inline constexpr const char* kGatewayDirectoryNote = "Gateway <%s>: %s.\r\n";
inline constexpr const char* kGatewayReturned =
    "[ROUTER] Message <%s> for gateway <%s> is returned to its sender as <%s>\r\n";
inline constexpr const char* kGatewayFailed =
    "[ROUTER] Message <%s> couldn't be stored for gateway <%s> (%s); it stays in the spool\r\n";
inline constexpr const char* kGatewayStored =
    "[ROUTER] Message <%s> stored for gateway <%s> as <%s>\r\n";

// ---- outbound: next hops -------------------------------------------------------------------
// Our own: why a message for another domain cannot go to that domain's hosts.
inline constexpr const char* kNoSuchDomain = "Domain %s does not exist";
inline constexpr const char* kNullMx = "Domain %s accepts no mail (null MX)";
inline constexpr const char* kMxLoopsBack =
    "Mail for %s loops back to this server (the best mail exchanger of the domain)";
inline constexpr const char* kNoMxHost = "No mail exchanger of %s can be used";
// Our own: service operation (reload, privileges, listeners, DNS settings).
inline constexpr const char* kReloaded =
    "Reload: mailing lists read again; settings and tables apply at their next use.\r\n";
inline constexpr const char* kRunningAs =
    "Running as user %s; the right to bind ports below 1024 is given up.\r\n";
inline constexpr const char* kNoGatewayName =
    "[ROUTER] [Domain] GatewayName is empty: there is no gateway host, so mail for other "
    "domains goes to their own mail exchangers.\r\n";
inline constexpr const char* kListeningEverywhere =
    "[Network] ListenAddress is empty: listening on every interface, IPv4 and IPv6.\r\n";
inline constexpr const char* kListenerFailed =
    "The %s listener on [%s] port %d could not be opened: %s\r\n";
inline constexpr const char* kListenNameUnresolved =
    "[Network] ListenAddress %s could not be resolved: %s\r\n";
// Our own: the one notice a sender gets when a message to another host is late (RAW lines).
inline constexpr const char* kDelaySubject = "Delayed Mail (still trying)";
inline constexpr const char* kDelayNotice1 =
    "   Your message to <%s> has not been delivered in %d hours.";
inline constexpr const char* kDelayNotice2 =
    "   It stays queued and is tried again; you need not send it again.";
inline constexpr const char* kDelayLastError = "   The last attempt: %s";
inline constexpr const char* kDnsServersBad =
    "[Dns] Servers: not an address: %s (the system resolver is used instead).\r\n";

// Our own: mail authentication (DKIM, SPF, DMARC, SRS). The reasons a check gives for its
// result, shown in Authentication-Results headers and event lines.
inline constexpr const char* kAuthPending = "DNS answers are still awaited";
inline constexpr const char* kAuthTagNoEquals = "a tag without \"=\"";
inline constexpr const char* kAuthTagBadName = "a tag name that is not valid";
inline constexpr const char* kAuthTagTwice = "the tag %s= given twice";
inline constexpr const char* kAuthTagTooMany = "too many tags";
inline constexpr const char* kAuthTagBadChar = "the tag %s= holds a character not allowed";
inline constexpr const char* kDkimBadSignature = "signature not readable: %s";
inline constexpr const char* kDkimMissingTag = "signature without its %s= tag";
inline constexpr const char* kDkimBadVersion = "signature version %s not known";
inline constexpr const char* kDkimSha1 = "rsa-sha1 signatures are not accepted (RFC 8301)";
inline constexpr const char* kDkimBadAlgorithm = "signature algorithm %s not known";
inline constexpr const char* kDkimBadCanonicalization = "canonicalization %s not known";
inline constexpr const char* kDkimFromNotSigned = "the From field is not signed";
inline constexpr const char* kDkimBadIdentity = "the i= identity is not within d=";
inline constexpr const char* kDkimBadLength = "the l= body length is not a number";
inline constexpr const char* kDkimBadQuery = "key query method %s not known";
inline constexpr const char* kDkimBadDomain = "d= or s= is no domain name";
inline constexpr const char* kDkimExpired = "signature expired";
inline constexpr const char* kDkimExpiresBeforeSigned = "signature expires before it was made";
inline constexpr const char* kDkimBadBase64 = "the %s= value is not Base64";
inline constexpr const char* kDkimTooMany = "not checked: more than %d signatures";
inline constexpr const char* kDkimNoKey = "no key published for the signature";
inline constexpr const char* kDkimKeyTempFail = "the key could not be looked up now";
inline constexpr const char* kDkimBadKey = "key record not readable: %s";
inline constexpr const char* kDkimKeyRevoked = "the key is revoked";
inline constexpr const char* kDkimKeyWrongType = "the key type does not match the algorithm";
inline constexpr const char* kDkimKeyTooShort = "the key has %d bits, fewer than 1024";
inline constexpr const char* kDkimKeyNoSha256 = "the key does not allow sha256";
inline constexpr const char* kDkimKeyNotForMail = "the key is not for e-mail";
inline constexpr const char* kDkimKeyStrict = "the key wants i= in d= itself";
inline constexpr const char* kDkimKeyBadVersion = "key record version %s not known";
inline constexpr const char* kDkimKeyBadType = "key type %s not known";
inline constexpr const char* kDkimKeyUnusable = "the public key cannot be used";
inline constexpr const char* kDkimBodyShort = "the body is shorter than l=";
inline constexpr const char* kDkimBodyHash = "body hash did not verify";
inline constexpr const char* kDkimHeaderSignature = "signature did not verify";
inline constexpr const char* kDkimPartialBody = "%s body bytes beyond l= are not signed";
inline constexpr const char* kDkimTesting = "the key is in testing mode";
inline constexpr const char* kDkimNoPrivateKey = "no private key in the text";
inline constexpr const char* kDkimKeyNotRsaOrEd25519 = "the key is neither RSA nor Ed25519";
inline constexpr const char* kDkimKeyGenFailed = "the key could not be made";

inline constexpr const char* kSpfNotARecord = "not an SPF record";
inline constexpr const char* kSpfNotAscii = "the SPF record holds characters outside ASCII";
inline constexpr const char* kSpfBadTerm = "SPF term not valid: %s";
inline constexpr const char* kSpfModifierTwice = "SPF modifier %s= given twice";
inline constexpr const char* kSpfUnknownMechanism = "SPF mechanism not known: %s";
inline constexpr const char* kSpfMultipleRecords = "%s publishes more than one SPF record";
inline constexpr const char* kSpfTooManyLookups = "more than 10 DNS look-ups";
inline constexpr const char* kSpfTooManyVoid = "more than 2 look-ups found nothing";
inline constexpr const char* kSpfTooManyMx = "%s has more than 10 MX records";
inline constexpr const char* kSpfNoRecordAt = "%s (included or redirected to) has no SPF record";
inline constexpr const char* kSpfDnsFailed = "the DNS look-up of %s failed";
inline constexpr const char* kSpfBadMacro = "SPF macro not valid in %s";
inline constexpr const char* kSpfTooDeep = "SPF records nest too deeply";
inline constexpr const char* kSpfMatched = "matched %s";
inline constexpr const char* kSpfNoMatch = "no mechanism matched";
inline constexpr const char* kSpfNoRecord = "no SPF record";
inline constexpr const char* kSpfBadIdentity = "the domain %s cannot be checked";

inline constexpr const char* kDmarcNoFrom = "the message has no From field";
inline constexpr const char* kDmarcManyFrom = "the message has more than one From field";
inline constexpr const char* kDmarcManyAddresses = "the From field holds more than one address";
inline constexpr const char* kDmarcBadFrom = "the From field holds no domain";
inline constexpr const char* kDmarcNoRecord = "no DMARC record";
inline constexpr const char* kDmarcManyRecords = "%s publishes more than one DMARC record";
inline constexpr const char* kDmarcBadRecord = "the DMARC record of %s cannot be applied: %s";
inline constexpr const char* kDmarcNoPolicy = "no valid p=";
inline constexpr const char* kDmarcDnsFailed = "the DNS look-up of %s failed";
inline constexpr const char* kDmarcAlignedSpf = "aligned through SPF";
inline constexpr const char* kDmarcAlignedDkim = "aligned through DKIM";
inline constexpr const char* kDmarcNotAligned = "no SPF or DKIM pass aligned with the From domain";
inline constexpr const char* kDmarcSampledOut = "pct=%d left this message to a milder policy";

inline constexpr const char* kSrsNotSrs = "not an SRS address";
inline constexpr const char* kSrsMalformed = "the SRS address is malformed";
inline constexpr const char* kSrsBadHash = "the SRS address does not carry our hash";
inline constexpr const char* kSrsExpired = "the SRS address is older than %d days";

// ---- IMAP ---------------------------------------------------------------------------------
// Our own: what the IMAP command reader answers a command it cannot take.
inline constexpr const char* kImapContinue = "Ready for literal data";
inline constexpr const char* kImapUnknownCommand = "Unknown command.";
inline constexpr const char* kImapBadArguments = "Invalid arguments.";
inline constexpr const char* kImapNoTag = "Error in IMAP command: no tag.";
inline constexpr const char* kImapLineTooLong = "Line too long.";
inline constexpr const char* kImapLiteralTooBig = "Literal too big.";
inline constexpr const char* kImapMessageTooBig = "Message too big.";
inline constexpr const char* kImapTooComplex = "Command too complex.";
inline constexpr const char* kImapBadMailboxName = "Mailbox name is not valid.";
inline constexpr const char* kImapBadCharset = "Unsupported charset.";
inline constexpr const char* kImapBadCharsetCode = "BADCHARSET (UTF-8 US-ASCII)";
inline constexpr const char* kImapTooBigCode = "TOOBIG";
inline constexpr const char* kImapExpectedDone = "Expected DONE.";
inline constexpr const char* kImapBadSequence = "Invalid sequence set.";
inline constexpr const char* kImapBadDate = "Invalid date.";
inline constexpr const char* kImapBadFetchItem = "Invalid FETCH item.";
inline constexpr const char* kImapBadSearchKey = "Invalid SEARCH key.";
inline constexpr const char* kImapBadLiteral = "Invalid literal.";
// Our own: what stands in an ENVELOPE address for the part a broken address lacks (Dovecot's).
inline constexpr const char* kImapMissingMailbox = "MISSING_MAILBOX";
inline constexpr const char* kImapMissingDomain = "MISSING_DOMAIN";

// ---- mail filters (milter) -----------------------------------------------------------------
// Our own: the mail filter (milter) client. Replies for a filter's refusal without its own
// text (no line end: the session adds it), and what went wrong when a filter fails.
inline constexpr const char* kMilterRejectReply = "550 5.7.1 Command rejected";
inline constexpr const char* kMilterTempfailReply =
    "451 4.7.1 Service unavailable - try again later";
inline constexpr const char* kMilterShutdownReply =
    "421 4.7.0 Service unavailable - closing transmission channel";
inline constexpr const char* kMilterStageNegotiate = "option negotiation";
inline constexpr const char* kMilterStageConnect = "connect";
inline constexpr const char* kMilterStageHelo = "HELO";
inline constexpr const char* kMilterStageMail = "MAIL";
inline constexpr const char* kMilterStageRcpt = "RCPT";
inline constexpr const char* kMilterStageData = "DATA";
inline constexpr const char* kMilterStageHeader = "header";
inline constexpr const char* kMilterStageEndOfHeaders = "end of headers";
inline constexpr const char* kMilterStageBody = "body";
inline constexpr const char* kMilterStageEndOfMessage = "end of message";
inline constexpr const char* kMilterStageUnknown = "unknown command";
inline constexpr const char* kMilterNoNegotiation = "no option negotiation before %s";
inline constexpr const char* kMilterGone = "the filter connection is closed";
inline constexpr const char* kMilterClosed = "the filter closed the connection during %s";
inline constexpr const char* kMilterTimedOut = "the filter did not answer %s in time";
inline constexpr const char* kMilterUnsolicited = "the filter sent data nobody asked for";
inline constexpr const char* kMilterEmptyFrame = "the filter sent an empty frame";
inline constexpr const char* kMilterFrameTooLong =
    "the filter sent a frame of %u bytes after %s (at most %u)";
inline constexpr const char* kMilterUnknownReply = "the filter sent an unknown reply %s after %s";
inline constexpr const char* kMilterMisplacedReply = "the filter sent reply %s after %s";
inline constexpr const char* kMilterMalformed = "the filter sent a malformed reply %s after %s";
inline constexpr const char* kMilterNotNegotiated =
    "the filter sent reply %s, which it did not negotiate";
inline constexpr const char* kMilterBadVersion = "the filter speaks protocol version %u";
inline constexpr const char* kMilterBadOptions =
    "the filter asked for actions 0x%x and steps 0x%x, which were not offered";
inline constexpr const char* kMilterBadReplyCode = "the filter's reply is not usable: %s";
inline constexpr const char* kMilterTooMuch = "the filter's changes to one message pass %u bytes";

}  // namespace korvane::text
