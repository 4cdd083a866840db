// Message layout of the HANA SQL command network protocol, without any I/O.
//
// ByteReader / ByteWriter: little-endian primitives. ByteReader never reads past its
// buffer: a read beyond the end returns zero, marks the reader failed (sticky) and the
// caller checks ok() once after a group of reads.
//
// ParseMessage: one complete message (32-byte header + varpart) → Message. Every length,
// count and offset is checked against the buffer; a malformed message is an error Status,
// never a crash. Parts are views into the caller's buffer: keep it alive while a Message
// is in use. Both request messages (simulator side) and reply messages (client side) parse.
//
// MessageBuilder: assembles one message with one segment (request or reply form), parts
// with attributes and argument counts, each part padded to 8 (the last one too), and the
// header and segment lengths filled in by Finish().
//
// All types are plain values; safe to use from one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "hdb/protocol.h"

namespace moltrix::hdb {

// Zero bytes needed after `n` bytes to reach the next multiple of 8.
constexpr std::size_t Pad8(std::size_t n) { return (8 - (n & 7)) & 7; }

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool ok() const { return ok_; }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }
  // Marks the reader failed (for a value the caller found invalid).
  void Fail() { ok_ = false; }

  std::uint8_t U8() {
    if (!Need(1)) return 0;
    return data_[pos_++];
  }
  std::int8_t I8() { return static_cast<std::int8_t>(U8()); }
  std::uint16_t U16() { return Little<std::uint16_t>(); }
  std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
  std::uint32_t U32() { return Little<std::uint32_t>(); }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::uint64_t U64() { return Little<std::uint64_t>(); }
  std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
  std::uint16_t U16BigEndian() {
    std::uint16_t hi = U8();
    return static_cast<std::uint16_t>((hi << 8) | U8());
  }
  std::uint32_t U32BigEndian() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | U8();
    return v;
  }
  float F32() {
    std::uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  double F64() {
    std::uint64_t bits = U64();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  // The next n bytes as a view; empty (and failed) when fewer remain.
  std::span<const std::uint8_t> Bytes(std::size_t n) {
    if (!Need(n)) return {};
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  void Skip(std::size_t n) {
    if (Need(n)) pos_ += n;
  }
  // Skips up to n bytes, stopping quietly at the end (for optional padding).
  void SkipAtMost(std::size_t n) { pos_ += n < remaining() ? n : remaining(); }

 private:
  bool Need(std::size_t n) {
    if (!ok_ || n > data_.size() - pos_) {
      ok_ = false;
      return false;
    }
    return true;
  }
  template <typename T>
  T Little() {
    if (!Need(sizeof(T))) return 0;
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(T{data_[pos_ + i]} << (8 * i));
    pos_ += sizeof(T);
    return v;
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(&out) {}

  std::size_t size() const { return out_->size(); }
  std::vector<std::uint8_t>& buffer() { return *out_; }

  void U8(std::uint8_t v) { out_->push_back(v); }
  void I8(std::int8_t v) { U8(static_cast<std::uint8_t>(v)); }
  void U16(std::uint16_t v) { Little(v); }
  void I16(std::int16_t v) { Little(static_cast<std::uint16_t>(v)); }
  void U32(std::uint32_t v) { Little(v); }
  void I32(std::int32_t v) { Little(static_cast<std::uint32_t>(v)); }
  void U64(std::uint64_t v) { Little(v); }
  void I64(std::int64_t v) { Little(static_cast<std::uint64_t>(v)); }
  void U16BigEndian(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v >> 8));
    U8(static_cast<std::uint8_t>(v));
  }
  void U32BigEndian(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) U8(static_cast<std::uint8_t>(v >> shift));
  }
  void F32(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof f);
    U32(bits);
  }
  void F64(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof d);
    U64(bits);
  }
  void Bytes(std::span<const std::uint8_t> b) { out_->insert(out_->end(), b.begin(), b.end()); }
  void Bytes(std::string_view s) { out_->insert(out_->end(), s.begin(), s.end()); }
  void Zeros(std::size_t n) { out_->insert(out_->end(), n, 0); }
  // Overwrites 4 bytes at `offset` (already written) with v, little-endian.
  void PatchU32(std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) (*out_)[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void PatchU16(std::size_t offset, std::uint16_t v) {
    (*out_)[offset] = static_cast<std::uint8_t>(v);
    (*out_)[offset + 1] = static_cast<std::uint8_t>(v >> 8);
  }

 private:
  template <typename T>
  void Little(T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
      out_->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  std::vector<std::uint8_t>* out_;
};

struct MessageHeader {
  std::int64_t session_id = 0;
  std::int32_t packet_count = 0;
  std::uint32_t varpart_length = 0;  // bytes after the 32-byte header
  std::uint32_t varpart_size = 0;
  std::int16_t segment_count = 0;
  std::uint8_t packet_options = 0;  // bit 2 = compressed (not supported here)
  std::uint32_t compression_varpart_length = 0;
};

struct Part {
  PartKind kind = PartKind::kNil;
  std::uint8_t attributes = 0;
  std::int32_t argument_count = 0;     // the big argument count already applied
  std::span<const std::uint8_t> data;  // buffer length bytes, without padding

  bool has(std::uint8_t attribute) const { return (attributes & attribute) != 0; }
};

struct Segment {
  SegmentKind kind = SegmentKind::kInvalid;
  std::int16_t segment_number = 0;
  // Request form (kind 1).
  MessageType message_type = MessageType::kNil;
  std::uint8_t commit = 0;
  std::uint8_t command_options = 0;
  // Reply form (kinds 2 and 5).
  FunctionCode function_code = FunctionCode::kNil;
  std::vector<Part> parts;

  // The first part of that kind, or nullptr.
  const Part* Find(PartKind kind) const;
};

struct Message {
  MessageHeader header;
  std::vector<Segment> segments;
};

// Decodes a 32-byte message header. Fails when the buffer is shorter, when the varpart
// length exceeds kMaxMessageSize - 32, when the segment count is not positive, or when
// the message is compressed (compression is never negotiated).
Result<MessageHeader> ParseMessageHeader(std::span<const std::uint8_t> header);

// Decodes one whole message: `message` must be exactly 32 + varpart length bytes.
// A last part without its padding is tolerated (some servers send it that way).
Result<Message> ParseMessage(std::span<const std::uint8_t> message);

// Builds one message with one segment.
//
//   MessageBuilder b(session_id, packet_count);
//   b.BeginRequest(MessageType::kExecuteDirect, /*commit=*/true, 0);   // or BeginReply
//   ByteWriter& w = b.BeginPart(PartKind::kCommand, 0, 1);
//   w.Bytes(sql);
//   std::vector<std::uint8_t> bytes = b.Finish();
//
// The part's data is whatever is written to the writer between BeginPart and the next
// BeginPart/Finish. SetArgumentCount changes the current part's count afterwards (for a
// RESULTSET whose rows are counted while written). A count above 32767 is written as -1
// plus the big argument count.
class MessageBuilder {
 public:
  MessageBuilder(std::int64_t session_id, std::int32_t packet_count);
  MessageBuilder(const MessageBuilder&) = delete;
  MessageBuilder& operator=(const MessageBuilder&) = delete;
  MessageBuilder(MessageBuilder&& other) noexcept
      : buf_(std::move(other.buf_)),
        writer_(buf_),
        request_(other.request_),
        part_header_(other.part_header_),
        part_count_(other.part_count_),
        part_offsets_(std::move(other.part_offsets_)) {}

  void BeginRequest(MessageType type, bool commit, std::uint8_t command_options);
  void BeginReply(SegmentKind kind, FunctionCode function_code);
  ByteWriter& BeginPart(PartKind kind, std::uint8_t attributes, std::int32_t argument_count);
  void SetArgumentCount(std::int32_t argument_count);

  // Pads the last part, fills in every length and returns the message bytes.
  std::vector<std::uint8_t> Finish();

 private:
  void EndPart();

  std::vector<std::uint8_t> buf_;
  ByteWriter writer_;
  bool request_ = false;
  std::size_t part_header_ = 0;  // offset of the current part header; 0 = none open
  std::int16_t part_count_ = 0;
  std::vector<std::size_t> part_offsets_;
};

}  // namespace moltrix::hdb
