// The I/O-free codec against the bytes that real clients sent and accepted.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "hdb/auth_fields.h"
#include "hdb/cesu8.h"
#include "hdb/decimal.h"
#include "hdb/error_part.h"
#include "hdb/metadata.h"
#include "hdb/options.h"
#include "hdb/scram.h"
#include "hdb/values.h"
#include "hdb/wire.h"
#include "test_util.h"
#include "value_encoder.h"

namespace moltrix::hdb {
namespace {

using testing::FromHex;
using testing::ToHex;
using testing::Vector;

// Keeps the bytes alive as long as the parsed message that views them.
struct Parsed {
  // Parses the member and not the parameter, whose content has already been moved away.
  explicit Parsed(std::vector<std::uint8_t> b) : bytes(std::move(b)), msg(ParseMessage(bytes)) {}
  // Must stay declared before msg: members are initialised in this order, and msg is parsed from
  // these bytes.
  std::vector<std::uint8_t> bytes;
  Result<Message> msg;
};

TEST(Wire, EveryRecordedMessageParses) {
  int parsed = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(HDB_VECTORS_DIR)) {
    std::string name = entry.path().filename().string();
    // The opening exchange has no message header, so its recordings cannot go through
    // ParseMessage.
    if (name.find("init") != std::string::npos || name.find("rows") != std::string::npos ||
        entry.path().extension() != ".hex") {
      continue;
    }
    std::string rel = std::filesystem::relative(entry.path(), HDB_VECTORS_DIR).string();
    std::vector<std::uint8_t> bytes = Vector(rel);
    Result<Message> m = ParseMessage(bytes);
    ASSERT_TRUE(m.ok()) << rel << ": " << m.status().message();
    ASSERT_EQ(m->segments.size(), 1u) << rel;
    SegmentKind expected =
        name.find("c2s") != std::string::npos ? SegmentKind::kRequest
        : name.find("refused") != std::string::npos || rel.find("sql-error") != std::string::npos
            ? SegmentKind::kError
            : SegmentKind::kReply;
    // Looks at the folder as well as the file name. For
    // hana-client-login-refused/06-s2c-CONNECT.hex the file name alone would suggest a normal
    // reply; the folder makes it an error.
    if (rel.find("sql-error") != std::string::npos || rel.find("refused") != std::string::npos) {
      expected = SegmentKind::kError;
    }
    EXPECT_EQ(m->segments[0].kind, expected) << rel;
    ++parsed;
  }
  // A wrong or empty directory would let the loop pass without checking anything, so a minimum
  // number of messages is required.
  EXPECT_GT(parsed, 20);
}

TEST(Wire, RequestFieldsOfFetchNext) {
  Parsed parsed1(Vector("go-hdb/11-c2s-FETCHNEXT.hex"));
  Result<Message>& m = parsed1.msg;
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->header.session_id, 0x0000012345678901);
  const Segment& s = m->segments[0];
  EXPECT_EQ(s.message_type, MessageType::kFetchNext);
  ASSERT_EQ(s.parts.size(), 2u);
  EXPECT_EQ(s.parts[0].kind, PartKind::kResultSetId);
  EXPECT_EQ(s.parts[1].kind, PartKind::kFetchSize);
  // The fetch size travels as the data of its own part, here as a single 32-bit number.
  ByteReader r(s.parts[1].data);
  EXPECT_EQ(r.I32(), 128);
}

// The builder reproduces the replies that all three clients accepted, byte for byte.
TEST(Wire, BuilderReproducesAcceptedReplies) {
  {  // AUTHENTICATE reply with PBKDF2 server data
    MessageBuilder b(0, 0);
    b.BeginReply(SegmentKind::kReply, FunctionCode::kNil);
    std::vector<std::uint8_t> salt = FromHex("101112131415161718191a1b1c1d1e1f");
    // The same salt and server challenge serve as input to the proofs in the Scram test, so the
    // two tests describe one login.
    std::vector<std::uint8_t> sc(48);
    for (int i = 0; i < 48; ++i) sc[i] = static_cast<std::uint8_t>(0x40 + i);
    // 0x3a98 is 15000, the round count that the AuthFields test reads back from this recording.
    std::vector<std::uint8_t> rounds = FromHex("00003a98");
    Field nested[] = {salt, sc, rounds};
    std::vector<std::uint8_t> server_data = EncodeFieldList(nested);
    Field outer[] = {AsField("SCRAMPBKDF2SHA256"), server_data};
    EncodeFieldList(outer, b.BeginPart(PartKind::kAuthentication, 0, 1));
    // Comparing hex text instead of vectors makes a failure show which bytes differ.
    EXPECT_EQ(ToHex(b.Finish()), ToHex(Vector("go-hdb/04-s2c-AUTHENTICATE.hex")));
  }
  {  // SQL error reply: one error with the extra trailing byte
    MessageBuilder b(0x0000012345678901, 0);
    b.BeginReply(SegmentKind::kError, FunctionCode::kNil);
    ServerError e;
    e.code = 259;
    e.position = 0;
    e.sql_state = "HY000";
    e.text = "invalid table name:  Could not find table/view BROKEN";
    EncodeErrors({&e, 1}, b.BeginPart(PartKind::kError, 0, 1));
    EXPECT_EQ(ToHex(b.Finish()), ToHex(Vector("go-hdb-sql-error/10-s2c-EXECUTEDIRECT.hex")));
  }
  {  // A request: header, command options, part buffer sizes as real clients write them
    MessageBuilder b(0x0000012345678901, 0);
    b.BeginRequest(MessageType::kCloseResultSet, false, 0);
    // The session id and the result set id must equal the recorded ones, because the comparison
    // covers the whole message including its header.
    b.BeginPart(PartKind::kResultSetId, 0, 1).U64(0x1001);
    EXPECT_EQ(ToHex(b.Finish()), ToHex(Vector("go-hdb/13-c2s-CLOSERESULTSET.hex")));
  }
}

TEST(Wire, BigArgumentCountRoundTrips) {
  MessageBuilder b(7, 1);
  b.BeginReply(SegmentKind::kReply, FunctionCode::kFetch);
  // The part starts with a count of 0 that is replaced below, as a writer does when the number of
  // rows is known only after they have been written.
  b.BeginPart(PartKind::kResultSet, 0, 0).U8(1);
  // The count in the part header is a signed 16-bit number and ends at 32767, so 40000 has to go
  // through the wider form in both directions.
  b.SetArgumentCount(40000);
  std::vector<std::uint8_t> bytes = b.Finish();
  Result<Message> m = ParseMessage(bytes);
  ASSERT_TRUE(m.ok()) << m.status().message();
  EXPECT_EQ(m->segments[0].parts[0].argument_count, 40000);
  EXPECT_EQ(m->segments[0].function_code, FunctionCode::kFetch);
}

TEST(Wire, ToleratesMissingPaddingAfterLastPart) {
  // A reply whose last part (5 bytes) is not padded: varpart 24+16+5, segment says 24+16+8.
  std::vector<std::uint8_t> bytes = FromHex(
      "0100000000000000 00000000 2d000000 2d000000 0100 00000000000000000000"
      "30000000 00000000 0100 0100 02 00 0000 0000000000000000"
      "03 00 0100 00000000 05000000 00000000 68656c6c6f");
  // The segment claims 48 bytes and 45 are present. The 3 missing ones are padding after the
  // part's 5 data bytes, so nothing of value is lost and the message is accepted.
  Result<Message> m = ParseMessage(bytes);
  ASSERT_TRUE(m.ok()) << m.status().message();
  EXPECT_EQ(m->segments[0].parts[0].data.size(), 5u);
}

TEST(Wire, MalformedMessagesAreErrors) {
  // Each case damages one spot of a message that parses, so a refusal can be put down to that
  // spot.
  const std::vector<std::uint8_t> good = Vector("go-hdb/08-s2c-EXECUTEDIRECT.hex");
  struct Case {
    const char* what;
    std::size_t offset;  // byte to overwrite (SIZE_MAX: truncate instead)
    std::vector<std::uint8_t> bytes;
    std::size_t truncate_to;
  };
  const std::size_t none = SIZE_MAX;
  // Numbers are stored lowest byte first. Offsets 12 to 22 lie in the message header, 32 and 40 in
  // the segment header, and 56 starts the first part header. A segment length of 00 01 00 00 is
  // thus 256, and a part count of 64 would need 1024 bytes for the part headers alone.
  const Case cases[] = {
      {"shorter than a header", none, {}, 20},
      {"truncated varpart", none, {}, good.size() - 1},
      {"varpart length beyond the limit", 12, {0xff, 0xff, 0xff, 0x7f}, 0},
      {"zero segments", 20, {0, 0}, 0},
      {"compressed", 22, {2}, 0},
      {"segment length too small", 32, {5, 0, 0, 0}, 0},
      {"segment length past the end", 32, {0, 1, 0, 0}, 0},
      {"negative part count", 40, {0xff, 0xff}, 0},
      {"more parts than fit", 40, {0x40, 0}, 0},
      {"part length past the segment", 56 + 8, {0xff, 0x0f, 0, 0}, 0},
      {"negative part length", 56 + 8, {0xff, 0xff, 0xff, 0xff}, 0},
      {"negative argument count", 56 + 2, {0xfe, 0xff}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = good;
    // The first two cases shorten the message; the others keep its size and overwrite bytes inside
    // it.
    if (c.offset == none) {
      bytes.resize(c.truncate_to);
    } else {
      std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.offset));
    }
    Result<Message> m = ParseMessage(bytes);
    EXPECT_FALSE(m.ok()) << c.what;
    if (!m.ok()) {
      EXPECT_NE(m.status().message().find("malformed message"), std::string::npos);
    }
  }
}

struct ScramCase {
  ScramMethod method;
  // Stays 0 for the plain SHA-256 method, which has no round count and, in these vectors, no
  // server proof.
  std::uint32_t rounds;
  const char* client_proof;
  const char* server_proof;  // empty: none
};

TEST(Scram, ProofsMatchTheReferenceVectors) {
  std::vector<std::uint8_t> cc(64);
  for (int i = 0; i < 64; ++i) cc[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> salt = FromHex("101112131415161718191a1b1c1d1e1f");
  std::vector<std::uint8_t> sc(48);
  for (int i = 0; i < 48; ++i) sc[i] = static_cast<std::uint8_t>(0x40 + i);
  // The single round keeps one vector cheap to check, while 15000 is the count from the recorded
  // login. Both use the same inputs, so their different proofs show that the rounds take effect.
  const ScramCase cases[] = {
      {ScramMethod::kSha256, 0, "b2f63fd842c8f352a9f6ef26eab97f5b92e8cc3ba3c5bfd1f8529385173e44ae",
       ""},
      {ScramMethod::kPbkdf2Sha256, 1,
       "e536b2d063335a376c7592e97073527f2e8282b25cf390af43ea192c41c62b77",
       "e404c790998c8d878bd132cb84faac0b972c6042520877e4d432bcbe258474f9"},
      {ScramMethod::kPbkdf2Sha256, 15000,
       "fabcc31eece4cda08cfc3a32f45165d851d31b31e711b3bf886001980d0addf4",
       "39bc9f6a376a1e15dd7a53649dc0c0dd1d78728b40b0572205adc4a692936a7f"},
  };
  for (const ScramCase& c : cases) {
    Result<Key32> salted = SaltedPassword(c.method, "Manager1", salt, c.rounds);
    ASSERT_TRUE(salted.ok());
    Key32 proof = ClientProof(*salted, salt, sc, cc);
    EXPECT_EQ(ToHex({proof.begin(), proof.end()}), c.client_proof) << c.rounds;
    EXPECT_TRUE(ProofMatches(proof, FromHex(c.client_proof)));
    // Tests for a non-empty string by its first character, which skips the method without a server
    // proof.
    if (*c.server_proof != 0) {
      Key32 sp = ServerProof(*salted, salt, sc, cc);
      EXPECT_EQ(ToHex({sp.begin(), sp.end()}), c.server_proof) << c.rounds;
    }
  }
  std::vector<std::uint8_t> wrong = FromHex(cases[0].client_proof);
  // Damages the very last byte, so a comparison that stops early would wrongly accept it.
  wrong[31] ^= 1;
  Result<Key32> salted = SaltedPassword(ScramMethod::kSha256, "Manager1", salt, 0);
  EXPECT_FALSE(ProofMatches(ClientProof(*salted, salt, sc, cc), wrong));
  // The first 31 bytes are all correct, as the flipped bit lies in the last one. This proof can
  // therefore be refused for its length alone.
  EXPECT_FALSE(ProofMatches(ClientProof(*salted, salt, sc, cc), {wrong.data(), 31}));
  // A hostile round count is refused instead of burning CPU for minutes.
  EXPECT_FALSE(SaltedPassword(ScramMethod::kPbkdf2Sha256, "x", salt, 0).ok());
  // Together with the check above this covers both ends: PBKDF2 needs at least one round, and the
  // count comes from the server, so it must also have an upper limit.
  EXPECT_FALSE(SaltedPassword(ScramMethod::kPbkdf2Sha256, "x", salt, 0xFFFFFFFF).ok());
}

TEST(AuthFields, NestedListsAndLengthForms) {
  Parsed parsed2(Vector("go-hdb/04-s2c-AUTHENTICATE.hex"));
  Result<Message>& m = parsed2.msg;
  ASSERT_TRUE(m.ok());
  Result<std::vector<Field>> outer = DecodeFieldList(m->segments[0].parts[0].data);
  ASSERT_TRUE(outer.ok());
  ASSERT_EQ(outer->size(), 2u);
  EXPECT_EQ(AsText((*outer)[0]), "SCRAMPBKDF2SHA256");
  // The second outer field is a field list itself and needs a second decoding pass.
  Result<std::vector<Field>> nested = DecodeFieldList((*outer)[1]);
  ASSERT_TRUE(nested.ok());
  ASSERT_EQ(nested->size(), 3u);
  EXPECT_EQ((*nested)[0].size(), 16u);
  EXPECT_EQ((*nested)[1].size(), 48u);
  EXPECT_EQ(ByteReader((*nested)[2]).U32BigEndian(), 15000u);

  // 246-byte and 70000-byte fields use the two longer length forms and read back.
  std::string mid(246, 'm'), big(70000, 'b');
  Field fields[] = {AsField(""), AsField(mid), AsField(big)};
  std::vector<std::uint8_t> bytes = EncodeFieldList(fields);
  // Two bytes of count and one length byte for the empty field come first, so index 3 holds the
  // start of the second field's length. The value 0xF6 announces the two-byte form.
  EXPECT_EQ(bytes[3], 0xF6);
  Result<std::vector<Field>> back = DecodeFieldList(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(AsText((*back)[1]), mid);
  EXPECT_EQ(AsText((*back)[2]), big);

  // node's client proof writes its count big-endian; accepted only when asked to.
  std::vector<std::uint8_t> be = FromHex("0001 03 616263");
  // Read lowest byte first, 00 01 means 256 fields, far more than the four bytes that follow can
  // hold. Read the other way round it means one field.
  EXPECT_FALSE(DecodeFieldList(be).ok());
  Result<std::vector<Field>> either = DecodeFieldList(be, true);
  ASSERT_TRUE(either.ok());
  EXPECT_EQ(AsText((*either)[0]), "abc");

  // In order: no count, half a count, a second field that is missing its bytes, a length marker
  // that is not accepted, and a two-byte length with one byte present.
  for (const char* bad : {"", "01", "0200 03 6162", "0100 f8", "0100 f6 ff"}) {
    EXPECT_FALSE(DecodeFieldList(FromHex(bad)).ok()) << bad;
  }
}

TEST(Options, ConnectReplyOptionsAndRoundTrip) {
  Parsed parsed3(Vector("go-hdb/06-s2c-CONNECT.hex"));
  Result<Message>& m = parsed3.msg;
  ASSERT_TRUE(m.ok());
  // The reply has other parts besides the options, so the part is looked up by its kind and not by
  // position.
  const Part* p = m->segments[0].Find(PartKind::kConnectOptions);
  ASSERT_NE(p, nullptr);
  Result<std::vector<Option>> opts = DecodeOptions(p->data, p->argument_count);
  ASSERT_TRUE(opts.ok()) << opts.status().message();
  ASSERT_NE(FindOption(*opts, connect_option::kDataFormatVersion2), nullptr);
  EXPECT_EQ(FindOption(*opts, connect_option::kDataFormatVersion2)->integer, 6);
  EXPECT_EQ(FindOption(*opts, connect_option::kConnectionId)->integer, 200123);
  EXPECT_EQ(FindOption(*opts, connect_option::kSystemId)->text, "HXE");

  std::vector<std::uint8_t> buf;
  ByteWriter w(buf);
  EncodeOptions(*opts, w);
  // Decoding and encoding again must give the recorded bytes, so neither the order nor the value
  // type of an option may change on the way.
  EXPECT_EQ(ToHex(buf), ToHex({p->data.begin(), p->data.end()}));

  // The binary value starts with a zero byte. Its length is given explicitly because a plain C
  // string would end there and come out empty.
  std::vector<Option> all = {Option::Bool(2, true), Option::BigInt(3, -5), Option::Double(4, 2.5),
                             Option::Binary(5, std::string("\0\1", 2))};
  // The writer appends to buf, so clearing the vector is enough to use the same writer for a
  // second list.
  buf.clear();
  EncodeOptions(all, w);
  Result<std::vector<Option>> back = DecodeOptions(buf, 4);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ((*back)[1].integer, -5);
  EXPECT_EQ((*back)[2].real, 2.5);
  EXPECT_EQ((*back)[3].text, std::string("\0\1", 2));

  EXPECT_FALSE(DecodeOptions(FromHex("0109"), 1).ok());       // unknown value type
  EXPECT_FALSE(DecodeOptions(FromHex("0103 0100"), 1).ok());  // truncated INT
  EXPECT_FALSE(DecodeOptions(FromHex("011d ffff"), 1).ok());  // negative text length
  // Three bytes cannot hold a million options, so the claimed count must not be relied on while
  // decoding.
  EXPECT_FALSE(DecodeOptions(FromHex("011c01"), 1000000).ok());
}

TEST(Cesu8, ConvertsSupplementaryCharactersAndKeepsEverythingElse) {
  struct Case {
    std::string cesu, utf8;
  };
  // The third pair shows the rule. U+1F600 less 0x10000 is 0xF600; its upper ten bits give the
  // surrogate D83D and its lower ten DE00. CESU-8 writes each as three bytes, ed a0 bd and ed b8
  // 80, where UTF-8 uses four bytes for the character.
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"h\xc3\xa9llo \xe2\x82\xac", "h\xc3\xa9llo \xe2\x82\xac"},
      {"a\xed\xa0\xbd\xed\xb8\x80"
       "b",
       "a\xf0\x9f\x98\x80"
       "b"},                                             // U+1F600
      {"\xed\xaf\xbf\xed\xbf\xbf", "\xf4\x8f\xbf\xbf"},  // U+10FFFF
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cesu8ToUtf8(c.cesu), c.utf8);
    EXPECT_EQ(Utf8ToCesu8(c.utf8), c.cesu);
  }
  // Lone surrogates, truncated sequences and stray bytes pass through unchanged.
  for (std::string odd : {std::string("\xed\xa0\xbd"
                                      "x"),
                          std::string("\xed\xb8\x80"), std::string("\xed\xa0"), std::string("\xed"),
                          std::string("\xff\xfe"), std::string("\xf0\x9f\x98")}) {
    // Passing odd bytes through means that neither direction can fail or shorten the text, so
    // callers need no error path for it.
    EXPECT_EQ(Cesu8ToUtf8(odd), odd);
    EXPECT_EQ(Utf8ToCesu8(odd), odd);
  }
}

TEST(Decimal, FormatsAndParses) {
  struct Case {
    const char* text;
    const char* hex;  // empty: only parse/format round trip
  };
  const Case cases[] = {
      {"12.50", "e2040000000000000000000000003c30"},
      {"0", ""},
      {"-3", ""},
      {"0.001", ""},
      {"-0.50", ""},
      {"9999999999999999999999999999999999", ""},
      {"1234567890123456789.0123456789", ""},
  };
  for (const Case& c : cases) {
    Result<Decimal128> d = ParseDecimal(c.text);
    ASSERT_TRUE(d.ok()) << c.text;
    if (*c.hex != 0) {
      // Checked against fixed bytes as well, since a round trip alone would not notice an error
      // made the same way in both directions.
      EXPECT_EQ(ToHex({d->begin(), d->end()}), c.hex);
    }
    // The number of decimals is part of the value: 12.50 must not come back as 12.5.
    EXPECT_EQ(FormatDecimal(*d), c.text);
  }
  // A positive exponent is written out as zeros, so the output has no exponent form.
  EXPECT_EQ(FormatDecimal(*ParseDecimal("12e2")), "1200");
  // The last entry has 35 digits, one more than a 128-bit decimal can hold. It is refused and not
  // rounded.
  for (const char* bad : {"", "-", "1.2.3", "abc", "1e", "12345678901234567890123456789012345"}) {
    EXPECT_FALSE(ParseDecimal(bad).ok()) << bad;
  }
  EXPECT_TRUE(IsNullDecimal(NullDecimal()));
  // A fixed value is an integer stored lowest byte first plus a number of decimals: e2 04 is 1250,
  // and two decimals make it 12.50. The next line holds -1250 in two's complement.
  EXPECT_EQ(FormatFixed(FromHex("e204000000000000"), 2), "12.50");
  EXPECT_EQ(FormatFixed(FromHex("1efbffffffffffff"), 2), "-12.50");
  // A value too long for the formatter gives a question mark instead of digits taken from a part
  // of it.
  EXPECT_EQ(FormatFixed(FromHex("0500000000000000000000000000000000"), 0), "?");
}

// Renders a decoded cell for comparison.
std::string Show(const Cell& c) {
  // There is no default branch, so a compiler can warn when a new kind is not handled here; the
  // question mark at the end is for such a value.
  switch (c.kind) {
    case CellKind::kNull:
      return "NULL";
    case CellKind::kInteger:
      return std::to_string(c.integer);
    case CellKind::kDouble:
    case CellKind::kReal: {
      char buf[32];
      // %g keeps six significant digits and drops trailing zeros, enough for the recorded 1.5 and
      // 2.25 but not for comparing doubles in general.
      std::snprintf(buf, sizeof buf, "%g", c.real);
      return buf;
    }
    case CellKind::kBoolean:
      return c.boolean ? "true" : "false";
    case CellKind::kText:
      // Strings arrive as CESU-8, so the expected values in the tests can be written as ordinary
      // UTF-8.
      return Cesu8ToUtf8(c.text());
    case CellKind::kBinary:
      return "0x" + ToHex({c.bytes.begin(), c.bytes.end()});
    case CellKind::kDecimal:
      return FormatDecimal(c.bytes);
    case CellKind::kFixed:
      return FormatFixed(c.bytes, c.fraction);
    case CellKind::kDateTime: {
      std::string s;
      AppendRfc3339Nano(c.time, s);
      return s;
    }
  }
  return "?";
}

struct Decoded {
  std::vector<ColumnMetadata> columns;
  // Holds rendered copies, so the rows can be compared after the parsed message is gone.
  std::vector<std::vector<std::string>> rows;
  std::uint8_t attributes = 0;
};

// Takes a whole reply apart, from the metadata to the rows. It uses EXPECT with an early return
// because the ASSERT macros work only in functions that return void.
Decoded DecodeReply(const std::vector<std::uint8_t>& bytes, int dfv) {
  Decoded d;
  Result<Message> m = ParseMessage(bytes);
  EXPECT_TRUE(m.ok());
  if (!m.ok()) return d;
  const Segment& s = m->segments[0];
  const Part* md = s.Find(PartKind::kResultSetMetadata);
  const Part* rs = s.Find(PartKind::kResultSet);
  EXPECT_TRUE(md && rs);
  if (!md || !rs) return d;
  auto cols = DecodeResultSetMetadata(md->data, md->argument_count);
  EXPECT_TRUE(cols.ok());
  d.columns = *cols;
  d.attributes = rs->attributes;
  ByteReader r(rs->data);
  for (int i = 0; i < rs->argument_count; ++i) {
    std::vector<std::string> row;
    // Cells follow each other without any framing, so the metadata alone tells where one ends. A
    // cell decoded with the wrong length shifts all that come after it.
    for (const ColumnMetadata& c : d.columns) {
      Cell cell;
      EXPECT_TRUE(DecodeCell(r, c, dfv, cell)) << c.display_name;
      row.push_back(Show(cell));
    }
    d.rows.push_back(row);
  }
  // Bytes left over would mean that some cell took too few, even if each one looked valid by
  // itself.
  EXPECT_TRUE(r.at_end());
  return d;
}

TEST(Values, DecodesEveryRecordedType) {
  Decoded legacy = DecodeReply(Vector("results/types-legacy-dates-s2c-EXECUTEDIRECT.hex"), 1);
  ASSERT_EQ(legacy.rows.size(), 2u);
  const std::vector<std::string> row1 = {"200",
                                         "-2",
                                         "107374182400",
                                         "12.50",
                                         "1.5",
                                         "2.25",
                                         "2026-12-22T00:00:00Z",
                                         "0001-01-01T13:45:07.5Z",
                                         "2026-12-22T13:45:07.5Z",
                                         "h\xc3\xa9llo",
                                         "0xdeadbeef",
                                         "2026-12-22T00:00:00Z",
                                         "2026-12-22T13:45:07Z",
                                         "2026-12-22T13:45:07.1234567Z",
                                         "0001-01-01T13:45:07Z",
                                         "ab"};
  EXPECT_EQ(legacy.rows[0], row1);
  // The second row has NULL in all 16 columns, so the NULL form of each type in this recording is
  // decoded too.
  EXPECT_EQ(legacy.rows[1], std::vector<std::string>(16, "NULL"));
  EXPECT_EQ(legacy.columns[0].display_name, "TI");
  // The two decimals declared here go with the value 12.50 in the first row.
  EXPECT_EQ(legacy.columns[3].fraction, 2);

  Decoded fresh = DecodeReply(Vector("results/types-new-dates-s2c-EXECUTEDIRECT.hex"), 8);
  ASSERT_EQ(fresh.rows.size(), 1u);
  const std::vector<std::string> row = {"2026-12-22T00:00:00Z",
                                        "0001-01-01T13:45:07Z",
                                        "2026-12-22T13:45:07.5Z",
                                        "2026-12-22T13:45:07Z",
                                        "12.50",
                                        "a\xf0\x9f\x98\x80"
                                        "b",
                                        "short",
                                        "12345"};
  EXPECT_EQ(fresh.rows[0], row);

  Decoded booleans = DecodeReply(Vector("results/boolean-s2c-EXECUTEDIRECT.hex"), 8);
  // Three rows for one column, because a boolean has NULL as a third state that must not turn into
  // false.
  EXPECT_EQ(booleans.rows, (std::vector<std::vector<std::string>>{{"false"}, {"true"}, {"NULL"}}));

  Decoded empty = DecodeReply(Vector("results/empty-s2c-EXECUTEDIRECT.hex"), 8);
  // A result without rows still has its metadata and rows part, and its attributes are reported
  // all the same.
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.attributes, 0x19);
}

// Encoding the fixture values gives exactly the row bytes the clients decoded.
TEST(Values, EncoderReproducesRecordedRows) {
  for (const char* name : {"results/types-legacy-dates-s2c-EXECUTEDIRECT.hex",
                           "results/types-new-dates-s2c-EXECUTEDIRECT.hex"}) {
    Parsed parsed4(Vector(name));
    Result<Message>& m = parsed4.msg;
    ASSERT_TRUE(m.ok());
    const Part* md = m->segments[0].Find(PartKind::kResultSetMetadata);
    const Part* rs = m->segments[0].Find(PartKind::kResultSet);
    auto cols = DecodeResultSetMetadata(md->data, md->argument_count);
    ASSERT_TRUE(cols.ok());
    // Metadata round trip too.
    std::vector<std::uint8_t> mdbuf;
    ByteWriter mdw(mdbuf);
    ASSERT_TRUE(EncodeResultSetMetadata(*cols, mdw).ok());
    // The column descriptions are compared on their own, so an error in them is not mistaken for
    // an error in the row bytes.
    EXPECT_EQ(ToHex(mdbuf), ToHex({md->data.begin(), md->data.end()})) << name;

    ByteReader r(rs->data);
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    for (int i = 0; i < rs->argument_count; ++i) {
      for (const ColumnMetadata& c : *cols) {
        Cell cell;
        // Version 8 is passed for both recordings, although the test above reads the first one
        // with version 1; the rows must still come out byte for byte.
        ASSERT_TRUE(DecodeCell(r, c, 8, cell));
        Value v;
        switch (cell.kind) {
          case CellKind::kNull:
            v = Value::Null();
            break;
          case CellKind::kInteger:
            v = Value::Integer(cell.integer);
            break;
          case CellKind::kDouble:
          case CellKind::kReal:
            // Single-precision values are widened here as well. The column's type, and not the
            // Value, decides in which width EncodeValue writes them.
            v = Value::Double(cell.real);
            break;
          case CellKind::kBoolean:
            v = Value::Boolean(cell.boolean);
            break;
          case CellKind::kText:
            // Converted to UTF-8 because that is what a fixture holds; the encoder has to turn it
            // back into CESU-8 to match the recording.
            v = Value::Text(Cesu8ToUtf8(cell.text()));
            break;
          case CellKind::kBinary:
            // The string is built from a view with a known length, so zero bytes inside binary
            // data are kept.
            v = Value::Binary(std::string(cell.text()));
            break;
          case CellKind::kDecimal:
            // Goes through text on purpose, which works only because formatting keeps trailing
            // zeros: 12.5 would be encoded differently from 12.50.
            v = Value::Decimal(FormatDecimal(cell.bytes));
            break;
          case CellKind::kFixed:
            break;
          case CellKind::kDateTime:
            v = Value::Time(cell.time);
            break;
        }
        Status st = EncodeValue(c, v, w);
        ASSERT_TRUE(st.ok()) << st.message();
      }
    }
    EXPECT_EQ(ToHex(out), ToHex({rs->data.begin(), rs->data.end()})) << name;
  }
}

TEST(Values, RejectsTruncatedAndInvalidData) {
  ColumnMetadata c;
  struct Case {
    TypeCode type;
    const char* hex;
  };
  // Most entries end too early: the INTEGER has its presence byte and 2 of 4 value bytes, and "05
  // 6162" promises 5 characters but has 2. The VARBINARY claims 2147483647 bytes, which a careless
  // bounds check could overflow on. The last type code is one the decoder does not know.
  const Case cases[] = {
      {TypeCode::kInteger, "01 0100"},
      {TypeCode::kBigInt, "01"},
      {TypeCode::kDouble, "0000"},
      {TypeCode::kDecimal, "00"},
      {TypeCode::kNVarChar, "05 6162"},
      {TypeCode::kNVarChar, "f8"},
      {TypeCode::kNVarChar, "f6 ffff"},
      {TypeCode::kVarBinary, "f7 ffffff7f"},
      {TypeCode::kDate, "ea87 0c16"},
      {TypeCode::kTime, "8d 3c 0000"},
      {TypeCode::kDayDate, "ffffffff"},
      {TypeCode::kLongDate, "ffffffffffffffff"},
      {TypeCode::kNClob, "1a 00 0000"},
      {TypeCode::kClob, "19 06 0000 00000000000000000000000000000000 0000000000000000 ffffffff"},
      {static_cast<TypeCode>(0x2d), "00"},
  };
  for (const Case& k : cases) {
    c.type = k.type;
    std::vector<std::uint8_t> b = FromHex(k.hex);
    ByteReader r(b);
    Cell cell;
    EXPECT_FALSE(DecodeCell(r, c, 8, cell)) << TypeName(k.type) << " " << k.hex;
  }
  // LOBs: NULL form is 2 bytes; an inline value carries its chunk.
  c.type = TypeCode::kNClob;
  // The four-byte number 2 before 68 69 is the length of the chunk "hi". The closing 1a 01 is a
  // second, NULL value, placed there to show where the first one ended.
  std::vector<std::uint8_t> lob =
      FromHex("1a 06 0000 0200000000000000 0200000000000000 0000000000000000 02000000 6869 1a01");
  ByteReader r(lob);
  Cell cell;
  ASSERT_TRUE(DecodeCell(r, c, 8, cell));
  EXPECT_EQ(cell.text(), "hi");
  // The chunk covers the whole value, so there is nothing left to fetch from the server.
  EXPECT_FALSE(cell.partial);
  // Works only if the first call consumed exactly the header and the chunk, since this one starts
  // reading right behind it.
  ASSERT_TRUE(DecodeCell(r, c, 8, cell));
  EXPECT_EQ(cell.kind, CellKind::kNull);
  EXPECT_TRUE(r.at_end());
}

TEST(Values, EncoderRefusesValuesThatDoNotFit) {
  ColumnMetadata c;
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  c.type = TypeCode::kTinyInt;
  // TINYINT is unsigned here and runs from 0 to 255, so both 256 and -1 are out of range.
  EXPECT_FALSE(EncodeValue(c, Value::Integer(256), w).ok());
  EXPECT_FALSE(EncodeValue(c, Value::Integer(-1), w).ok());
  c.type = TypeCode::kInteger;
  // 2 to the power 31 is 2147483648, one more than the largest INTEGER.
  EXPECT_FALSE(EncodeValue(c, Value::Integer(1LL << 31), w).ok());
  // Text is not converted to a number, even when it would read as one.
  EXPECT_FALSE(EncodeValue(c, Value::Text("1"), w).ok());
  c.type = TypeCode::kDecimal;
  EXPECT_FALSE(EncodeValue(c, Value::Decimal("x"), w).ok());
  c.type = TypeCode::kBlob;
  EXPECT_FALSE(EncodeValue(c, Value::Binary("x"), w).ok());
  // A refused value must leave no bytes behind, because a half-written cell would shift everything
  // written after it.
  EXPECT_TRUE(out.empty());
  c.type = TypeCode::kNVarChar;
  ASSERT_TRUE(EncodeValue(c, Value::Text(std::string(300, 'x')), w).ok());
  // 300 is 0x012c, so the length is the marker f6 followed by 2c 01, lowest byte first.
  EXPECT_EQ(ToHex(std::vector<std::uint8_t>(out.begin(), out.begin() + 3)), "f62c01");
}

TEST(Values, SqlTypeNamesFollowTheDataFormatVersion) {
  EXPECT_EQ(TypeCodeForSqlType("DATE", 1), TypeCode::kDate);
  EXPECT_EQ(TypeCodeForSqlType("DATE", 4), TypeCode::kDayDate);
  EXPECT_EQ(TypeCodeForSqlType("TIMESTAMP", 8), TypeCode::kLongDate);
  // Versions 6 and 7 lie on either side of the change: up to 6 a BOOLEAN column is sent as
  // TINYINT, from 7 on it has its own type.
  EXPECT_EQ(TypeCodeForSqlType("BOOLEAN", 6), TypeCode::kTinyInt);
  EXPECT_EQ(TypeCodeForSqlType("BOOLEAN", 7), TypeCode::kBoolean);
  EXPECT_EQ(TypeCodeForSqlType("ALPHANUM", 1), TypeCode::kNVarChar);
  // An empty result is how a type that the table does not offer is reported, in line with the
  // encoder refusing BLOB above.
  EXPECT_FALSE(TypeCodeForSqlType("BLOB", 8).has_value());
}

TEST(ErrorPart, DecodesErrorsAndWarnings) {
  Parsed parsed5(Vector("hana-client-login-refused/06-s2c-CONNECT.hex"));
  Result<Message>& m = parsed5.msg;
  ASSERT_TRUE(m.ok());
  const Part* p = m->segments[0].Find(PartKind::kError);
  auto errors = DecodeErrors(p->data, p->argument_count);
  ASSERT_TRUE(errors.ok());
  ASSERT_EQ(errors->size(), 1u);
  EXPECT_EQ(DescribeServerError((*errors)[0]), "SQL Error 10 - authentication failed");
  EXPECT_EQ((*errors)[0].sql_state, "28000");

  Parsed warning(Vector("results/warning-s2c-EXECUTEDIRECT.hex"));
  // m is a reference, so this replaces the first message. The new one still views the bytes held
  // by warning, which therefore has to stay in scope.
  m = std::move(warning.msg);
  // Looked up again because the old pointer led into the message that has just been replaced.
  p = m->segments[0].Find(PartKind::kError);
  errors = DecodeErrors(p->data, p->argument_count);
  ASSERT_TRUE(errors.ok());
  EXPECT_TRUE((*errors)[0].is_warning());
  EXPECT_EQ((*errors)[0].code, 1347);

  // Two entries: padded between them, no extra byte; reads back.
  std::vector<ServerError> two(2);
  two[0].text = "first";
  two[1].text = "second";
  two[1].code = 7;
  std::vector<std::uint8_t> buf;
  ByteWriter w(buf);
  EncodeErrors(two, w);
  auto back = DecodeErrors(buf, 2);
  ASSERT_TRUE(back.ok());
  // The second entry can be found only if the padding after the five letters of "first" is skipped
  // correctly.
  EXPECT_EQ((*back)[1].text, "second");
  EXPECT_EQ((*back)[1].code, 7);
  // An entry has 18 bytes before its text, so 20 bytes leave two letters of "first". The decoder
  // may refuse this or shorten the text, but must not return letters from beyond the cut.
  EXPECT_FALSE(DecodeErrors(std::span(buf).first(20), 1).ok() &&
               DecodeErrors(std::span(buf).first(20), 1)->at(0).text == "first");
  // The third number is the text length, here -1; it must be refused before it is used as a size.
  EXPECT_FALSE(DecodeErrors(FromHex("0a000000 00000000 ffffffff 01 3238303030"), 1).ok());
}

}  // namespace
}  // namespace moltrix::hdb
