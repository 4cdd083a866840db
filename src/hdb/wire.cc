/*
 * Parses received messages into segments and parts, and builds messages of one segment. Parsing
 * checks the header, then walks segments and their parts by their stated lengths, stopping at the
 * first contradiction with an error. Building runs in wire order: the constructor writes the
 * message header, BeginRequest or BeginReply the segment header, BeginPart opens each part whose
 * body the caller writes, and Finish returns the bytes. Lengths and counts not known in advance
 * are written as zeros and patched later.
 */
#include "hdb/wire.h"

#include <string>

namespace moltrix::hdb {
namespace {

// The segment count drives a reservation in ParseMessage, so this bound keeps a bad header from
// asking for much memory.
constexpr int kMaxSegments = 64;

Status Malformed(std::string what) { return Status::Error("malformed message: " + what); }

}  // namespace

// Returns the first part of that kind, or null if there is none. The pointer goes stale when
// `parts` is changed or destroyed.
const Part* Segment::Find(PartKind kind) const {
  for (const Part& p : parts) {
    if (p.kind == kind) return &p;
  }
  return nullptr;
}

// Looks at the first 32 bytes only, so it can run before the rest of the message has been read, to
// learn how much is still to come.
Result<MessageHeader> ParseMessageHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kMessageHeaderSize) return Malformed("header shorter than 32 bytes");
  ByteReader r(bytes.first(kMessageHeaderSize));
  MessageHeader h;
  h.session_id = r.I64();
  h.packet_count = r.I32();
  h.varpart_length = r.U32();
  h.varpart_size = r.U32();
  h.segment_count = r.I16();
  h.packet_options = r.U8();
  r.Skip(1);
  h.compression_varpart_length = r.U32();
  // The header's size is taken off the limit, so header and varpart together stay within
  // kMaxMessageSize.
  if (h.varpart_length > kMaxMessageSize - kMessageHeaderSize) {
    return Malformed("varpart length " + std::to_string(h.varpart_length) +
                     " exceeds the limit of " + std::to_string(kMaxMessageSize) + " bytes");
  }
  if (h.segment_count <= 0 || h.segment_count > kMaxSegments) {
    return Malformed("segment count " + std::to_string(h.segment_count));
  }
  if ((h.packet_options & 0x02) != 0) return Malformed("compressed message (not negotiated)");
  return h;
}

Result<Message> ParseMessage(std::span<const std::uint8_t> bytes) {
  Result<MessageHeader> header = ParseMessageHeader(bytes);
  if (!header.ok()) return header.status();
  Message msg;
  msg.header = *header;
  if (bytes.size() != kMessageHeaderSize + msg.header.varpart_length) {
    return Malformed("message is " + std::to_string(bytes.size()) + " bytes, header says " +
                     std::to_string(kMessageHeaderSize + msg.header.varpart_length));
  }
  std::span<const std::uint8_t> varpart = bytes.subspan(kMessageHeaderSize);
  std::size_t pos = 0;
  msg.segments.reserve(static_cast<std::size_t>(msg.header.segment_count));
  for (int s = 0; s < msg.header.segment_count; ++s) {
    // `pos` never passes the end of the varpart, because each segment end is checked or cut back
    // below; otherwise this unsigned subtraction would wrap.
    if (varpart.size() - pos < kSegmentHeaderSize) return Malformed("truncated segment header");
    ByteReader r(varpart.subspan(pos, kSegmentHeaderSize));
    std::int32_t seg_length = r.I32();
    r.Skip(4);  // segment offset
    std::int16_t part_count = r.I16();
    Segment seg;
    seg.segment_number = r.I16();
    seg.kind = static_cast<SegmentKind>(r.U8());
    std::uint8_t b13 = r.U8();
    std::uint8_t b14 = r.U8();
    std::uint8_t b15 = r.U8();
    seg.message_type = static_cast<MessageType>(b13);
    seg.commit = b14;
    seg.command_options = b15;
    // Bytes 14 and 15 are the commit flag and options in a request but a low-byte-first function
    // code in a reply. Both readings are stored, and the segment kind tells which one applies.
    seg.function_code = static_cast<FunctionCode>(static_cast<std::int16_t>(b14 | (b15 << 8)));
    // Guarantees that `pos` moves forward and that the subtraction for the parts' span below can't
    // wrap.
    if (seg_length < static_cast<std::int32_t>(kSegmentHeaderSize)) {
      return Malformed("segment length " + std::to_string(seg_length));
    }
    if (part_count < 0) return Malformed("negative part count");
    std::size_t seg_end = pos + static_cast<std::size_t>(seg_length);
    if (seg_end > varpart.size()) {
      // Tolerate a last segment whose final padding was left out.
      if (s + 1 != msg.header.segment_count || seg_end - varpart.size() >= 8) {
        return Malformed("segment length " + std::to_string(seg_length) +
                         " runs past the message end");
      }
      // A last segment claiming 48 bytes with 45 present is accepted and cut to 45; 8 or more
      // missing bytes, or a shortfall in an earlier segment, is an error.
      seg_end = varpart.size();
    }
    ByteReader parts(varpart.subspan(pos + kSegmentHeaderSize, seg_end - pos - kSegmentHeaderSize));
    // A part needs at least its header: bounds the reservation by the bytes present.
    if (static_cast<std::size_t>(part_count) > parts.remaining() / kPartHeaderSize) {
      return Malformed("part count " + std::to_string(part_count) + " does not fit the segment");
    }
    // With 16-byte part headers, 48 bytes after the segment header allow at most 3 parts.
    seg.parts.reserve(static_cast<std::size_t>(part_count));
    for (int p = 0; p < part_count; ++p) {
      if (parts.remaining() < kPartHeaderSize) return Malformed("truncated part header");
      Part part;
      part.kind = static_cast<PartKind>(parts.U8());
      part.attributes = parts.U8();
      std::int16_t short_count = parts.I16();
      std::int32_t big_count = parts.I32();
      std::int32_t length = parts.I32();
      parts.Skip(4);  // buffer size
      // A short count of -1 says the real count is in the 32-bit field; SetArgumentCount writes
      // the same form.
      if (short_count == -1) {
        part.argument_count = big_count;
      } else {
        part.argument_count = short_count;
      }
      if (part.argument_count < 0) {
        return Malformed("negative argument count in part kind " +
                         std::to_string(static_cast<int>(part.kind)));
      }
      // The sign is tested before the cast, which would turn a negative length into a huge one.
      if (length < 0 || static_cast<std::size_t>(length) > parts.remaining()) {
        return Malformed("part kind " + std::to_string(static_cast<int>(part.kind)) +
                         " buffer length " + std::to_string(length) + " runs past its segment");
      }
      part.data = parts.Bytes(static_cast<std::size_t>(length));
      // Skips no more than what is left, so a last part without its padding still parses.
      parts.SkipAtMost(Pad8(static_cast<std::size_t>(length)));
      seg.parts.push_back(part);
    }
    msg.segments.push_back(std::move(seg));
    pos = seg_end;
  }
  return msg;
}

MessageBuilder::MessageBuilder(std::int64_t session_id, std::int32_t packet_count) : writer_(buf_) {
  buf_.reserve(256);
  writer_.I64(session_id);
  writer_.I32(packet_count);
  writer_.U32(0);  // varpart length
  writer_.U32(0);  // varpart size
  writer_.I16(1);  // one segment
  // Fills the header up to its 32 bytes: 22 are written above. The zero options byte among these
  // marks the message as uncompressed.
  writer_.Zeros(10);
}

// Call once, before the first BeginPart: Finish patches the segment header at a fixed place right
// after the message header.
void MessageBuilder::BeginRequest(MessageType type, bool commit, std::uint8_t command_options) {
  request_ = true;
  writer_.I32(0);  // segment length, filled by Finish
  writer_.I32(0);  // segment offset
  writer_.I16(0);  // part count, filled by Finish
  writer_.I16(1);  // segment number
  writer_.U8(static_cast<std::uint8_t>(SegmentKind::kRequest));
  writer_.U8(static_cast<std::uint8_t>(type));
  writer_.U8(commit ? 1 : 0);
  writer_.U8(command_options);
  writer_.Zeros(8);
}

// Same 24-byte layout as a request, with the function code where the commit flag and options would
// be. Clearing `request_` makes Finish leave the parts' buffer sizes at 0.
void MessageBuilder::BeginReply(SegmentKind kind, FunctionCode function_code) {
  request_ = false;
  writer_.I32(0);
  writer_.I32(0);
  writer_.I16(0);
  writer_.I16(1);
  writer_.U8(static_cast<std::uint8_t>(kind));
  writer_.U8(0);
  writer_.I16(static_cast<std::int16_t>(function_code));
  writer_.Zeros(8);
}

// Closes the part before it, so callers need no explicit EndPart between parts. The body goes
// through the returned writer, and SetArgumentCount may correct the count until the part is
// closed.
ByteWriter& MessageBuilder::BeginPart(PartKind kind, std::uint8_t attributes,
                                      std::int32_t argument_count) {
  EndPart();
  part_header_ = buf_.size();
  part_offsets_.push_back(part_header_);
  ++part_count_;
  writer_.U8(static_cast<std::uint8_t>(kind));
  writer_.U8(attributes);
  writer_.I16(0);
  writer_.I32(0);
  writer_.I32(0);  // buffer length, filled by EndPart
  writer_.I32(0);  // buffer size, filled by Finish
  SetArgumentCount(argument_count);
  return writer_;
}

void MessageBuilder::SetArgumentCount(std::int32_t argument_count) {
  // Zero means no part is open; it can't be a real offset because the message header comes first.
  if (part_header_ == 0) return;
  if (argument_count > kMaxShortArgumentCount) {
    // 0xFFFF reads back as -1 in a signed 16-bit field, which sends the parser to the 32-bit
    // count.
    writer_.PatchU16(part_header_ + 2, 0xFFFF);
    writer_.PatchU32(part_header_ + 4, static_cast<std::uint32_t>(argument_count));
  } else {
    writer_.PatchU16(part_header_ + 2, static_cast<std::uint16_t>(argument_count));
    writer_.PatchU32(part_header_ + 4, 0);
  }
}

void MessageBuilder::EndPart() {
  if (part_header_ == 0) return;
  // The stated length leaves out the padding: a 5-byte body is recorded as 5 and followed by 3
  // zero bytes.
  std::size_t length = buf_.size() - part_header_ - kPartHeaderSize;
  writer_.PatchU32(part_header_ + 8, static_cast<std::uint32_t>(length));
  writer_.Zeros(Pad8(length));
  part_header_ = 0;
}

std::vector<std::uint8_t> MessageBuilder::Finish() {
  // With no segment begun, an empty reply segment is added, since the message header already
  // promises one.
  if (buf_.size() == kMessageHeaderSize) BeginReply(SegmentKind::kReply, FunctionCode::kNil);
  EndPart();
  const std::size_t segment = kMessageHeaderSize;
  // The single segment fills the varpart, so the same number serves as varpart length, varpart
  // size and segment length. One part with a 5-byte body gives 24 + 16 + 5 + 3 = 48, in a message
  // of 80 bytes.
  const std::uint32_t varpart = static_cast<std::uint32_t>(buf_.size() - kMessageHeaderSize);
  writer_.PatchU32(12, varpart);
  writer_.PatchU32(16, varpart);
  writer_.PatchU32(segment, varpart);
  writer_.PatchU16(segment + 8, static_cast<std::uint16_t>(part_count_));
  if (request_) {
    // Requests announce the room left in the message at each part, as real clients do.
    for (std::size_t offset : part_offsets_) {
      // The first part starts 24 bytes into the varpart, so with a varpart of 48 it announces 24.
      std::size_t used = offset - kMessageHeaderSize;
      writer_.PatchU32(offset + 12,
                       varpart > used ? static_cast<std::uint32_t>(varpart - used) : 0);
    }
  }
  // Hands over the buffer and leaves the builder spent; a further message needs a new one.
  return std::move(buf_);
}

}  // namespace moltrix::hdb
