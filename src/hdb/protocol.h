// Code tables of the HANA SQL command network protocol: message types, segment kinds,
// function codes, part kinds, part attributes, type codes and connect option ids.
//
// Shared by the client (src/hdb) and the simulator server (tools/hdbsim). The values are
// the ones on the wire; names follow the protocol's own names. Plain constants, no state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace moltrix::hdb {

// Sizes of the fixed headers and of the initialization exchange.
inline constexpr std::size_t kMessageHeaderSize = 32;
inline constexpr std::size_t kSegmentHeaderSize = 24;
inline constexpr std::size_t kPartHeaderSize = 16;
inline constexpr std::size_t kInitRequestSize = 14;
inline constexpr std::size_t kInitReplySize = 8;

// The largest message (header + varpart) either side accepts. A reply that announces more
// is refused before any of it is buffered.
inline constexpr std::uint32_t kMaxMessageSize = 128u << 20;
// The largest argument count a part carries in its 16-bit field; above it the count goes
// to the 32-bit "big argument count" field and the 16-bit field holds -1.
inline constexpr std::int32_t kMaxShortArgumentCount = 32767;

enum class SegmentKind : std::uint8_t {
  kInvalid = 0,
  kRequest = 1,
  kReply = 2,
  kError = 5,
};

enum class MessageType : std::uint8_t {
  kNil = 0,
  kExecuteDirect = 2,
  kPrepare = 3,
  kExecute = 13,
  kReadLob = 16,
  kWriteLob = 17,
  kAuthenticate = 65,
  kConnect = 66,
  kCommit = 67,
  kRollback = 68,
  kCloseResultSet = 69,
  kDropStatementId = 70,
  kFetchNext = 71,
  kDisconnect = 77,
  kDbConnectInfo = 82,
  kClientPing = 94,
};

enum class FunctionCode : std::int16_t {
  kNil = 0,
  kDdl = 1,
  kInsert = 2,
  kUpdate = 3,
  kDelete = 4,
  kSelect = 5,
  kSelectForUpdate = 6,
  kExplain = 7,
  kDbProcedureCall = 8,
  kDbProcedureCallWithResult = 9,
  kFetch = 10,
  kCommit = 11,
  kRollback = 12,
  kSavepoint = 13,
  kConnect = 14,
  kWriteLob = 15,
  kReadLob = 16,
  kPing = 17,
  kDisconnect = 18,
  kCloseCursor = 19,
  kFindLob = 20,
};

// Command option bits (request segment header byte 15).
namespace command_option {
inline constexpr std::uint8_t kSelfetchOff = 0x01;
inline constexpr std::uint8_t kScrollableCursorOn = 0x02;
inline constexpr std::uint8_t kHoldCursorsOverCommit = 0x08;
}  // namespace command_option

enum class PartKind : std::uint8_t {
  kNil = 0,
  kCommand = 3,
  kResultSet = 5,
  kError = 6,
  kStatementId = 10,
  kTransactionId = 11,
  kRowsAffected = 12,
  kResultSetId = 13,
  kTopologyInformation = 15,
  kTableLocation = 16,
  kReadLobRequest = 17,
  kReadLobReply = 18,
  kCommandInfo = 27,
  kWriteLobRequest = 28,
  kClientContext = 29,
  kWriteLobReply = 30,
  kParameters = 32,
  kAuthentication = 33,
  kSessionContext = 34,
  kClientId = 35,
  kProfile = 38,
  kStatementContext = 39,
  kPartitionInformation = 40,
  kOutputParameters = 41,
  kConnectOptions = 42,
  kCommitOptions = 43,
  kFetchOptions = 44,
  kFetchSize = 45,
  kParameterMetadata = 47,
  kResultSetMetadata = 48,
  kClientInfo = 57,
  kTransactionFlags = 64,
  kDbConnectInfo = 67,
  kClientPing = 82,
};

// Part attribute bits (part header byte 1); meaningful in RESULTSET parts.
namespace part_attribute {
inline constexpr std::uint8_t kLastPacket = 0x01;
inline constexpr std::uint8_t kNextPacket = 0x02;
inline constexpr std::uint8_t kFirstPacket = 0x04;
inline constexpr std::uint8_t kRowNotFound = 0x08;
inline constexpr std::uint8_t kResultSetClosed = 0x10;
}  // namespace part_attribute

// Type codes of result columns and of option-list values.
enum class TypeCode : std::uint8_t {
  kNull = 0x00,
  kTinyInt = 0x01,
  kSmallInt = 0x02,
  kInteger = 0x03,
  kBigInt = 0x04,
  kDecimal = 0x05,
  kReal = 0x06,
  kDouble = 0x07,
  kChar = 0x08,
  kVarChar = 0x09,
  kNChar = 0x0A,
  kNVarChar = 0x0B,
  kBinary = 0x0C,
  kVarBinary = 0x0D,
  kDate = 0x0E,
  kTime = 0x0F,
  kTimestamp = 0x10,
  kClob = 0x19,
  kNClob = 0x1A,
  kBlob = 0x1B,
  kBoolean = 0x1C,
  kString = 0x1D,
  kNString = 0x1E,
  kBLocator = 0x1F,
  kNLocator = 0x20,
  kBString = 0x21,
  kSmallDecimal = 0x2F,
  kText = 0x33,
  kShortText = 0x34,
  kBinText = 0x35,
  kAlphanum = 0x37,
  kLongDate = 0x3D,
  kSecondDate = 0x3E,
  kDayDate = 0x3F,
  kSecondTime = 0x40,
  kStGeometry = 0x4A,
  kStPoint = 0x4B,
  kFixed16 = 0x4C,
  kFixed8 = 0x51,
  kFixed12 = 0x52,
};

// Connect option ids (CONNECTOPTIONS part).
namespace connect_option {
inline constexpr std::uint8_t kConnectionId = 1;
inline constexpr std::uint8_t kCompleteArrayExecution = 2;
inline constexpr std::uint8_t kClientLocale = 3;
inline constexpr std::uint8_t kSupportsLargeBulkOperations = 4;
inline constexpr std::uint8_t kLargeNumberOfParametersSupport = 10;
inline constexpr std::uint8_t kSystemId = 11;
inline constexpr std::uint8_t kDataFormatVersion = 12;
inline constexpr std::uint8_t kSelectForUpdateSupported = 14;
inline constexpr std::uint8_t kClientDistributionMode = 15;
inline constexpr std::uint8_t kEngineDataFormatVersion = 16;
inline constexpr std::uint8_t kDistributionProtocolVersion = 17;
inline constexpr std::uint8_t kSplitBatchCommands = 18;
inline constexpr std::uint8_t kUseTransactionFlagsOnly = 19;
inline constexpr std::uint8_t kIgnoreUnknownParts = 21;
inline constexpr std::uint8_t kDataFormatVersion2 = 23;
inline constexpr std::uint8_t kOsUser = 32;
inline constexpr std::uint8_t kFullVersionString = 44;
inline constexpr std::uint8_t kDatabaseName = 45;
inline constexpr std::uint8_t kCompressionLevelAndFlags = 49;
inline constexpr std::uint8_t kFlagSet1 = 53;
}  // namespace connect_option

// Client context option ids (CLIENTCONTEXT part of AUTHENTICATE).
namespace client_context_option {
inline constexpr std::uint8_t kClientVersion = 1;
inline constexpr std::uint8_t kClientType = 2;
inline constexpr std::uint8_t kClientApplicationProgram = 3;
}  // namespace client_context_option

// Error levels in an ERROR part.
namespace error_level {
inline constexpr std::int8_t kWarning = 0;
inline constexpr std::int8_t kError = 1;
inline constexpr std::int8_t kFatal = 2;
}  // namespace error_level

}  // namespace moltrix::hdb
