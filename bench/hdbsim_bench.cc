// The simulator's own cost: loading (and encoding) a 200,000-row fixture, and serving it
// through EXECUTEDIRECT + FETCHNEXT in-process, without sockets. The rows have ten mixed
// columns, as in the client's fetch benchmark.
#include <benchmark/benchmark.h>

#include <string>

#include "fixture.h"
#include "hdb/auth_fields.h"
#include "hdb/options.h"
#include "hdb/scram.h"
#include "hdb/wire.h"
#include "session.h"

namespace moltrix::hdbsim {
namespace {

constexpr int kRows = 200000;

std::string BigFixture() {
  std::string f = R"({"users": [{"name": "U", "password": "P"}], "pbkdf2_rounds": 1,
    "statements": [{"sql": "SELECT BIG", "columns": [
      {"name": "HOST", "type": "VARCHAR"}, {"name": "PORT", "type": "INTEGER"},
      {"name": "SERVICE", "type": "NVARCHAR"}, {"name": "USED", "type": "BIGINT"},
      {"name": "TOTAL", "type": "BIGINT"}, {"name": "RATIO", "type": "DOUBLE"},
      {"name": "ACTIVE", "type": "VARCHAR"}, {"name": "COUNT", "type": "INTEGER"},
      {"name": "AMOUNT", "type": "DECIMAL"}, {"name": "AT", "type": "TIMESTAMP"}],
    "rows": [)";
  for (int i = 0; i < kRows; ++i) {
    if (i) f += ",";
    f += "[\"hana" + std::to_string(i % 8) + "\"," + std::to_string(30000 + i % 100) +
         ",\"indexserver\"," + std::to_string(1000000LL * i) + "," +
         std::to_string(4000000000LL + i) + "," + std::to_string(i) + ".25,\"YES\"," +
         std::to_string(i) + ",\"" + std::to_string(i) + ".50\",\"2026-12-22T13:45:07.5Z\"]";
  }
  return f + "]}]}";
}

const std::string& FixtureText() {
  static const std::string text = BigFixture();
  return text;
}

void BM_LoadFixture(benchmark::State& state) {
  for (auto _ : state) {
    Result<Fixture> f = ParseFixture(FixtureText());
    if (!f.ok()) state.SkipWithError(f.status().message().c_str());
    benchmark::DoNotOptimize(f);
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadFixture)->Unit(benchmark::kMillisecond)->Iterations(3);

std::vector<std::uint8_t> Request(
    std::int64_t session, hdb::MessageType type,
    std::initializer_list<std::pair<hdb::PartKind, std::vector<std::uint8_t>>> parts) {
  hdb::MessageBuilder b(session, 0);
  b.BeginRequest(type, true, 0);
  for (const auto& [kind, data] : parts) b.BeginPart(kind, 0, 1).Bytes(data);
  return b.Finish();
}

// Serves the whole result, fetch size 32767, as the client asks for it.
void BM_ServeRows(benchmark::State& state) {
  Result<Fixture> f = ParseFixture(FixtureText());
  if (!f.ok()) {
    state.SkipWithError(f.status().message().c_str());
    return;
  }
  EventLog log;
  SimState sim(*f, log);
  Session session(sim, [](std::chrono::milliseconds) { return true; });
  // Log in once (SCRAMSHA256 with one round keeps the setup short).
  std::array<std::uint8_t, 64> cc{};
  const hdb::Field auth[] = {hdb::AsField("U"), hdb::AsField("SCRAMSHA256"), hdb::Field(cc)};
  std::vector<std::uint8_t> reply;
  (void)session.Handle(Request(0, hdb::MessageType::kAuthenticate,
                               {{hdb::PartKind::kAuthentication, hdb::EncodeFieldList(auth)}}),
                       reply);
  Result<hdb::Message> m = hdb::ParseMessage(reply);
  Result<std::vector<hdb::Field>> outer = hdb::DecodeFieldList(m->segments[0].parts[0].data);
  Result<std::vector<hdb::Field>> server = hdb::DecodeFieldList((*outer)[1]);
  const std::vector<std::uint8_t> salt((*server)[0].begin(), (*server)[0].end());
  const std::vector<std::uint8_t> sc((*server)[1].begin(), (*server)[1].end());
  Result<hdb::Key32> salted = hdb::SaltedPassword(hdb::ScramMethod::kSha256, "P", salt, 1);
  const hdb::Key32 proof = hdb::ClientProof(*salted, salt, sc, cc);
  const hdb::Field pf[] = {hdb::Field(proof)};
  const std::vector<std::uint8_t> proof_data = hdb::EncodeFieldList(pf);
  const hdb::Field conn[] = {hdb::AsField("U"), hdb::AsField("SCRAMSHA256"),
                             hdb::Field(proof_data)};
  (void)session.Handle(Request(0, hdb::MessageType::kConnect,
                               {{hdb::PartKind::kAuthentication, hdb::EncodeFieldList(conn)}}),
                       reply);
  if (!session.connected()) {
    state.SkipWithError("login failed");
    return;
  }
  const std::string sql = "SELECT BIG";
  const auto execute =
      Request(1, hdb::MessageType::kExecuteDirect,
              {{hdb::PartKind::kCommand, std::vector<std::uint8_t>(sql.begin(), sql.end())},
               {hdb::PartKind::kFetchSize, {0xff, 0x7f, 0, 0}}});
  std::int64_t batches = 0;
  for (auto _ : state) {
    (void)session.Handle(execute, reply);
    Result<hdb::Message> r = hdb::ParseMessage(reply);
    hdb::ByteReader idr(r->segments[0].Find(hdb::PartKind::kResultSetId)->data);
    std::vector<std::uint8_t> id(8);
    hdb::ByteWriter(id).U64(0);
    id.clear();
    hdb::ByteWriter(id).U64(idr.U64());
    const auto fetch = Request(
        1, hdb::MessageType::kFetchNext,
        {{hdb::PartKind::kResultSetId, id}, {hdb::PartKind::kFetchSize, {0xff, 0x7f, 0, 0}}});
    bool last = (r->segments[0].Find(hdb::PartKind::kResultSet)->attributes & 1) != 0;
    ++batches;
    while (!last) {
      (void)session.Handle(fetch, reply);
      // The attributes byte of the RESULTSET part, the only part of a fetch reply.
      last = (reply[32 + 24 + 1] & 1) != 0;
      ++batches;
    }
    (void)session.Handle(
        Request(1, hdb::MessageType::kCloseResultSet, {{hdb::PartKind::kResultSetId, id}}), reply);
  }
  const double rows = static_cast<double>(kRows) * static_cast<double>(state.iterations());
  state.counters["ns_per_row"] =
      benchmark::Counter(rows, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["rows_per_reply"] = rows / static_cast<double>(batches);
}
BENCHMARK(BM_ServeRows)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
}  // namespace moltrix::hdbsim

BENCHMARK_MAIN();
