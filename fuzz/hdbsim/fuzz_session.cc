// Client bytes against a logged-in session: every input is a run of requests, each a
// u16 length then that many bytes, sent with a message header whose lengths fit. The
// session must answer or end the connection, never crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fixture.h"
#include "hdb/auth_fields.h"
#include "hdb/scram.h"
#include "hdb/wire.h"
#include "session.h"

namespace {

using namespace moltrix;
using namespace moltrix::hdbsim;

constexpr const char* kFixture =
    R"({"users": [{"name": "U", "password": "P"}], "auth": "SCRAMSHA256",
  "statements": [
    {"sql": "Q", "columns": [{"name": "A", "type": "INTEGER"}, {"name": "B", "type": "NVARCHAR"}],
     "rows": [[1, "x"], [2, null], [3, "z"], [4, "w"]]},
    {"sql": "F", "fetch_error_after": 1, "columns": [{"name": "A", "type": "INTEGER"}], "rows": [[1], [2]]},
    {"sql": "E", "error": {"code": 1, "message": "e"}}]})";

struct World {
  Fixture fixture = *ParseFixture(kFixture);
  EventLog log;
  SimState state{fixture, log};
  std::vector<std::uint8_t> authenticate, connect;

  World() {
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, 48> challenge{};
    state.UseFixedLoginValues(salt, challenge);
    std::array<std::uint8_t, 64> cc{};
    const hdb::Field a[] = {hdb::AsField("U"), hdb::AsField("SCRAMSHA256"), hdb::Field(cc)};
    authenticate = Message(hdb::MessageType::kAuthenticate, hdb::EncodeFieldList(a));
    const hdb::Key32 salted = *hdb::SaltedPassword(hdb::ScramMethod::kSha256, "P", salt, 1);
    const hdb::Key32 proof = hdb::ClientProof(salted, salt, challenge, cc);
    const hdb::Field p[] = {hdb::Field(proof)};
    const std::vector<std::uint8_t> pd = hdb::EncodeFieldList(p);
    const hdb::Field c[] = {hdb::AsField("U"), hdb::AsField("SCRAMSHA256"), hdb::Field(pd)};
    connect = Message(hdb::MessageType::kConnect, hdb::EncodeFieldList(c));
  }

  static std::vector<std::uint8_t> Message(hdb::MessageType t,
                                           const std::vector<std::uint8_t>& auth) {
    hdb::MessageBuilder b(0, 0);
    b.BeginRequest(t, false, 0);
    b.BeginPart(hdb::PartKind::kAuthentication, 0, 1).Bytes(auth);
    return b.Finish();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  Session session(world.state, [](std::chrono::milliseconds) { return true; });
  std::vector<std::uint8_t> reply;
  // The first byte chooses whether the session logs in before the fuzzed requests.
  if (size > 0 && (data[0] & 1) != 0) {
    (void)session.Handle(world.authenticate, reply);
    (void)session.Handle(world.connect, reply);
  }
  std::size_t pos = size > 0 ? 1 : 0;
  while (pos + 2 <= size) {
    const std::size_t n = std::min<std::size_t>(data[pos] | (data[pos + 1] << 8), size - pos - 2);
    pos += 2;
    std::vector<std::uint8_t> msg(data + pos, data + pos + n);
    pos += n;
    if (msg.size() >= hdb::kMessageHeaderSize) {
      // Make the header's varpart length and segment count fit, so parsing goes deeper.
      const std::uint32_t varpart =
          static_cast<std::uint32_t>(msg.size() - hdb::kMessageHeaderSize);
      for (int b = 0; b < 4; ++b) msg[12 + b] = static_cast<std::uint8_t>(varpart >> (8 * b));
      msg[20] = 1, msg[21] = 0, msg[22] = 0;
    }
    if (session.Handle(msg, reply) == Session::Next::kClose) break;
    if (!reply.empty() && !hdb::ParseMessage(reply).ok()) __builtin_trap();
  }
  return 0;
}
