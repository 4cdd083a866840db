/*
 * Plays the client side of the protocol against the simulator and checks the replies as it reads
 * them. Requests go through Send, which frames the parts, hands the bytes to exchange_ and parses
 * what comes back. Login makes two such round trips and stores the session id that later requests
 * carry, so it has to succeed before statements run in that session. ExecuteDirect, FetchNext and
 * CloseResultSet only choose parts and leave the rest to Send. The Reply accessors read fixed
 * offsets in the ERROR part.
 */
#include "sim_client.h"

namespace moltrix::hdbsim::testing {

std::int32_t Reply::error_code() const {
  const hdb::Part* p = Find(hdb::PartKind::kError);
  if (p == nullptr) return 0;
  hdb::ByteReader r(p->data);
  return r.I32();
}

// The text length sits at offset 8 and the text starts at offset 18: 8 bytes skipped, 4 read as
// the length, 6 more skipped. Those last 6 include the SQL state that sql_state reads at offset
// 13. Without an ERROR part the result is empty.
std::string Reply::error_text() const {
  const hdb::Part* p = Find(hdb::PartKind::kError);
  if (p == nullptr) return "";
  hdb::ByteReader r(p->data);
  r.Skip(8);
  const std::uint32_t n = r.U32();
  r.Skip(6);
  auto text = r.Bytes(n);
  return std::string(text.begin(), text.end());
}

std::string Reply::sql_state() const {
  const hdb::Part* p = Find(hdb::PartKind::kError);
  if (p == nullptr) return "";
  hdb::ByteReader r(p->data);
  r.Skip(13);
  auto state = r.Bytes(5);
  return std::string(state.begin(), state.end());
}

Bytes U64Bytes(std::uint64_t v) {
  Bytes out;
  hdb::ByteWriter(out).U64(v);
  return out;
}

Bytes I32Bytes(std::int32_t v) {
  Bytes out;
  hdb::ByteWriter(out).I32(v);
  return out;
}

// An empty answer from exchange_ gives nullopt without failing the test, so a test can expect a
// dropped connection. An unparsable answer gives nullopt and a test failure. An error reply is
// returned like any other, and the caller checks is_error().
std::optional<Reply> SimClient::Send(hdb::MessageType type, const std::vector<PartSpec>& parts) {
  // The packet number starts at 0 and advances on each call, even when no reply arrives.
  hdb::MessageBuilder b(session_id_, packet_++);
  b.BeginRequest(type, true, 0);
  for (const PartSpec& p : parts) b.BeginPart(p.kind, 0, p.count).Bytes(p.data);
  Reply reply;
  reply.bytes = exchange_(b.Finish());
  if (reply.bytes.empty()) return std::nullopt;
  Result<hdb::Message> m = hdb::ParseMessage(reply.bytes);
  // The ASSERT macros need a function returning void, so this code uses EXPECT and then returns by
  // hand.
  EXPECT_TRUE(m.ok()) << m.status().message();
  if (!m.ok()) return std::nullopt;
  reply.message = std::move(*m);
  // A reply's header must be in the form every client accepts.
  hdb::ByteReader h(reply.bytes);
  h.Skip(12);
  const std::uint32_t varpart = h.U32();
  EXPECT_EQ(h.U32(), varpart) << "varpart size = varpart length";
  // The first segment starts after the 32-byte header. Its length equals the varpart length only
  // when it fills the whole varpart, so a reply with a second segment fails here.
  hdb::ByteReader seg(std::span<const std::uint8_t>(reply.bytes).subspan(32));
  EXPECT_EQ(seg.U32(), varpart) << "segment length = varpart length";
  return reply;
}

std::optional<Reply> SimClient::Login(const std::string& user, const std::string& password,
                                      std::vector<std::string> methods,
                                      std::int32_t data_format_version, bool check_server_proof) {
  // Sized once, before fields refers to the arrays, and not resized afterwards. Byte b of
  // challenge i is b + i, so method 0 sends 0 to 63 and method 1 sends 1 to 64: repeatable runs,
  // yet a proof made with the wrong challenge shows up.
  std::vector<std::array<std::uint8_t, 64>> challenges(methods.size());
  std::vector<hdb::Field> fields = {hdb::AsField(user)};
  for (std::size_t i = 0; i < methods.size(); ++i) {
    for (std::size_t b = 0; b < 64; ++b) challenges[i][b] = static_cast<std::uint8_t>(b + i);
    fields.push_back(hdb::AsField(methods[i]));
    fields.push_back(hdb::Field(challenges[i]));
  }
  std::optional<Reply> auth =
      Send(hdb::MessageType::kAuthenticate,
           {{hdb::PartKind::kAuthentication, 1, hdb::EncodeFieldList(fields)}});
  if (!auth || auth->is_error()) return auth;
  const hdb::Part* part = auth->Find(hdb::PartKind::kAuthentication);
  EXPECT_NE(part, nullptr);
  if (part == nullptr) return std::nullopt;
  Result<std::vector<hdb::Field>> outer = hdb::DecodeFieldList(part->data);
  EXPECT_TRUE(outer.ok() && outer->size() == 2);
  const std::string method(hdb::AsText((*outer)[0]));
  Result<std::vector<hdb::Field>> server = hdb::DecodeFieldList((*outer)[1]);
  const std::optional<hdb::ScramMethod> m = hdb::ParseScramMethod(method);
  EXPECT_TRUE(m.has_value()) << method;
  // kSha256 sends just the salt and the server challenge. Other methods add a big-endian round
  // count as a third field; without it rounds stays 1.
  const std::size_t expected_fields = *m == hdb::ScramMethod::kSha256 ? 2 : 3;
  EXPECT_EQ(server->size(), expected_fields);
  const hdb::Field salt = (*server)[0];
  const hdb::Field server_challenge = (*server)[1];
  EXPECT_EQ(salt.size(), 16u);
  EXPECT_EQ(server_challenge.size(), 48u);
  std::uint32_t rounds = 1;
  if (expected_fields == 3) {
    hdb::ByteReader r((*server)[2]);
    rounds = r.U32BigEndian();
  }
  // The proof must be computed over the challenge that went out with the method the server picked,
  // so its index in the offer is looked up by name.
  std::size_t chosen = 0;
  while (chosen < methods.size() && methods[chosen] != method) ++chosen;
  EXPECT_LT(chosen, methods.size()) << "the server picked a method not offered";
  if (chosen == methods.size()) return std::nullopt;
  Result<hdb::Key32> salted = hdb::SaltedPassword(*m, password, salt, rounds);
  EXPECT_TRUE(salted.ok());
  const hdb::Key32 proof =
      hdb::ClientProof(*salted, salt, server_challenge, hdb::Field(challenges[chosen]));
  // The proof is wrapped in a field list of its own, which then becomes the third field of the
  // CONNECT list.
  const hdb::Field proof_fields[] = {hdb::Field(proof)};
  const Bytes proof_data = hdb::EncodeFieldList(proof_fields);
  const hdb::Field connect_fields[] = {hdb::AsField(user), hdb::AsField(method),
                                       hdb::Field(proof_data)};
  Bytes options;
  hdb::ByteWriter ow(options);
  // The CONNECT part below states an argument count of 2, which has to match the number of entries
  // here.
  const hdb::Option opts[] = {
      hdb::Option::Bool(hdb::connect_option::kCompleteArrayExecution, true),
      hdb::Option::Int(hdb::connect_option::kDataFormatVersion2, data_format_version)};
  hdb::EncodeOptions(opts, ow);
  std::optional<Reply> connect =
      Send(hdb::MessageType::kConnect,
           {{hdb::PartKind::kAuthentication, 1, hdb::EncodeFieldList(connect_fields)},
            {hdb::PartKind::kConnectOptions, 2, options}});
  if (!connect || connect->is_error()) return connect;
  // Taken over only after a CONNECT without error, so a refused login leaves the previous id in
  // place.
  session_id_ = connect->message.header.session_id;
  EXPECT_GT(session_id_, 0);
  const hdb::Part* sp = connect->Find(hdb::PartKind::kAuthentication);
  EXPECT_NE(sp, nullptr);
  if (sp != nullptr && check_server_proof && *m == hdb::ScramMethod::kPbkdf2Sha256) {
    Result<std::vector<hdb::Field>> f = hdb::DecodeFieldList(sp->data);
    EXPECT_TRUE(f.ok() && f->size() == 2);
    const hdb::Key32 want =
        hdb::ServerProof(*salted, salt, server_challenge, hdb::Field(challenges[chosen]));
    // The server's field holds three bytes ahead of the proof, so it is compared whole, prefix
    // included.
    Bytes expect = {0x01, 0x00, 0x20};
    expect.insert(expect.end(), want.begin(), want.end());
    EXPECT_EQ(Bytes((*f)[1].begin(), (*f)[1].end()), expect) << "server proof";
  }
  if (const hdb::Part* op = connect->Find(hdb::PartKind::kConnectOptions)) {
    Result<std::vector<hdb::Option>> list = hdb::DecodeOptions(op->data, op->argument_count);
    EXPECT_TRUE(list.ok());
    const hdb::Option* v = hdb::FindOption(*list, hdb::connect_option::kDataFormatVersion2);
    EXPECT_NE(v, nullptr);
    // Keeps the version the server answered with, which may differ from the one requested. It
    // stays unchanged when the reply has no such option.
    if (v != nullptr) data_format_version_ = static_cast<std::int32_t>(v->integer);
    EXPECT_EQ(hdb::FindOption(*list, hdb::connect_option::kCompressionLevelAndFlags), nullptr);
  }
  return connect;
}

std::optional<Reply> SimClient::ExecuteDirect(const std::string& sql,
                                              std::optional<std::int32_t> fetch_size) {
  std::vector<PartSpec> parts = {{hdb::PartKind::kCommand, 1, Bytes(sql.begin(), sql.end())}};
  if (fetch_size) parts.push_back({hdb::PartKind::kFetchSize, 1, I32Bytes(*fetch_size)});
  return Send(hdb::MessageType::kExecuteDirect, parts);
}

std::optional<Reply> SimClient::FetchNext(std::uint64_t id, std::int32_t fetch_size) {
  return Send(hdb::MessageType::kFetchNext, {{hdb::PartKind::kResultSetId, 1, U64Bytes(id)},
                                             {hdb::PartKind::kFetchSize, 1, I32Bytes(fetch_size)}});
}

std::optional<Reply> SimClient::CloseResultSet(std::uint64_t id) {
  return Send(hdb::MessageType::kCloseResultSet, {{hdb::PartKind::kResultSetId, 1, U64Bytes(id)}});
}

}  // namespace moltrix::hdbsim::testing
