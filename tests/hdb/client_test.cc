// The client against a scripted loopback peer: refused connections, time-outs and
// malformed or hostile replies. Each must give a clear error, never a crash or a hang.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "hdb/auth_fields.h"
#include "hdb/connection.h"
#include "hdb/db.h"
#include "hdb/metadata.h"
#include "hdb/scram.h"
#include "hdb/transport.h"
#include "hdb/values.h"
#include "hdb/wire.h"

namespace moltrix::hdb {
namespace {

using namespace std::chrono_literals;

// Bytes to and from a socket in the peer's script; failures just end the script.
struct PeerSocket {
  // Borrowed from Peer, which closes it after the script returns; the script must not close it
  // itself.
  int fd;
  // Blocks until n bytes have arrived. False means that the client closed the connection or recv
  // failed, and out then holds a partly filled buffer. A count of 0 succeeds at once, which covers
  // a message with an empty varpart.
  bool Read(std::vector<std::uint8_t>& out, std::size_t n) {
    out.resize(n);
    std::size_t done = 0;
    while (done < n) {
      // recv may hand over fewer bytes than asked for, so the loop continues behind what has
      // already arrived.
      ssize_t r = ::recv(fd, out.data() + done, n - done, 0);
      if (r <= 0) return false;
      done += static_cast<std::size_t>(r);
    }
    return true;
  }
  // One whole message (header + varpart).
  bool ReadMessage(std::vector<std::uint8_t>& out) {
    if (!Read(out, kMessageHeaderSize)) return false;
    Result<MessageHeader> h = ParseMessageHeader(out);
    if (!h.ok()) return false;
    std::vector<std::uint8_t> rest;
    if (!Read(rest, h->varpart_length)) return false;
    // Header and varpart end up in one buffer because ParseMessage expects the message in one
    // piece.
    out.insert(out.end(), rest.begin(), rest.end());
    return true;
  }
  // Without MSG_NOSIGNAL, sending to a client that has already hung up would raise SIGPIPE and end
  // the whole test program.
  void Write(const std::vector<std::uint8_t>& b) { ::send(fd, b.data(), b.size(), MSG_NOSIGNAL); }
  // The opening exchange has a fixed size and no message header, so a script must get past it
  // before it can use ReadMessage. What the client sent is not examined.
  bool Init() {
    std::vector<std::uint8_t> init;
    if (!Read(init, kInitRequestSize)) return false;
    Write({4, 20, 0, 4, 1, 0, 0, 0});
    return true;
  }
};

// A loopback listener whose accepted connections run `script`, one at a time.
class Peer {
 public:
  // The socket is bound and listening before the constructor returns, so a client may connect at
  // once; the kernel queues it until the thread calls accept.
  explicit Peer(std::function<void(PeerSocket&)> script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    // The port in the address was left at 0, which lets the kernel pick a free one; getsockname
    // then tells which it was.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because the thread uses script_ and the listening socket from its first step.
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        // This is how the loop ends: the destructor shuts the listening socket down and accept
        // fails.
        if (c < 0) return;
        PeerSocket s{c};
        // Runs on the accepting thread, so a further client waits in the backlog until this script
        // returns.
        script_(s);
        ::close(c);
      }
    });
  }
  // The shutdown wakes a thread blocked in accept, and join then waits for a script that is still
  // running. A script that reads until the client hangs up ends only when the client's socket is
  // closed, so declare the Peer before the Db or Connection that talks to it.
  ~Peer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::function<void(PeerSocket&)> script_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Fixed bytes let the server side compute the same proof as the client. The length matters as
// well: a 48-byte field in the salt's place is one of the refused replies below.
std::vector<std::uint8_t> Salt() { return std::vector<std::uint8_t>(16, 0x11); }
std::vector<std::uint8_t> Challenge() { return std::vector<std::uint8_t>(48, 0x22); }

std::vector<std::uint8_t> AuthReply(std::string_view method, std::vector<Field> nested) {
  MessageBuilder b(0, 0);
  b.BeginReply(SegmentKind::kReply, FunctionCode::kNil);
  // The method's data is a field list of its own, so it is encoded into a separate buffer first
  // and then carried as a single field of the outer list.
  std::vector<std::uint8_t> data = EncodeFieldList(nested);
  Field outer[] = {AsField(method), data};
  EncodeFieldList(outer, b.BeginPart(PartKind::kAuthentication, 0, 1));
  return b.Finish();
}

// Big-endian, unlike the lengths in the message header: Rounds(15000) gives 00 00 3a 98.
std::vector<std::uint8_t> Rounds(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

// The server side of a correct SCRAMPBKDF2SHA256 login with password "pw", 1 round.
// `connect_reply` may replace the CONNECT reply (given the correct server proof).
bool ServeLogin(PeerSocket& s,
                std::function<std::vector<std::uint8_t>(const Key32&)> connect_reply = nullptr) {
  std::vector<std::uint8_t> msg;
  if (!s.Init() || !s.ReadMessage(msg)) return false;
  Result<Message> m = ParseMessage(msg);
  auto fields = DecodeFieldList(m->segments[0].parts[0].data);
  // Copied out because the parsed message only views msg, and the next ReadMessage overwrites that
  // buffer. The server proof below needs these bytes.
  std::vector<std::uint8_t> cc((*fields)[2].begin(), (*fields)[2].end());
  s.Write(AuthReply("SCRAMPBKDF2SHA256", {Salt(), Challenge(), Rounds(1)}));
  // The client's proof is read but not checked, so this server accepts any password. What the
  // tests exercise is the client's check of the server.
  if (!s.ReadMessage(msg)) return false;
  // The password has to be the one used by Login and in the DSNs, or a well-behaved client would
  // refuse the proof computed from it.
  Result<Key32> salted = SaltedPassword(ScramMethod::kPbkdf2Sha256, "pw", Salt(), 1);
  Key32 proof = ServerProof(*salted, Salt(), Challenge(), cc);
  if (connect_reply) {
    s.Write(connect_reply(proof));
    return true;
  }
  MessageBuilder b(77, 1);
  b.BeginReply(SegmentKind::kReply, FunctionCode::kConnect);
  Field nested[] = {proof};
  std::vector<std::uint8_t> data = EncodeFieldList(nested);
  Field outer[] = {AsField("SCRAMPBKDF2SHA256"), data};
  EncodeFieldList(outer, b.BeginPart(PartKind::kAuthentication, 0, 1));
  s.Write(b.Finish());
  return true;
}

// Folds dial and login errors into one status. The connection is dropped on return even after
// success, which lets a peer script waiting for more input come to its end.
Status Login(const Peer& peer, std::chrono::nanoseconds timeout = 5s) {
  auto t = TcpTransport::Dial("127.0.0.1", std::to_string(peer.port()), timeout);
  if (!t.ok()) return t.status();
  auto c = Connection::Open(std::move(*t), "u", "pw");
  return c.ok() ? Status::Ok() : c.status();
}

TEST(Client, RefusedConnection) {
  int port = 0;
  {
    // Borrows a port that the kernel considers free; leaving the scope closes the listener again.
    Peer closed([](PeerSocket&) {});
    port = closed.port();
  }  // nothing listens there any more
  auto db = Db::Open("hdb://u:pw@127.0.0.1:" + std::to_string(port) + "?timeout=1");
  // Open succeeds although nobody listens, because the first connection is made by Ping.
  ASSERT_TRUE(db.ok());
  EXPECT_EQ((*db)->Ping().message(),
            "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
  // An empty port is port 0, which never accepts.
  db = Db::Open("hdb://u:pw@127.0.0.1:?timeout=1");
  EXPECT_EQ((*db)->Ping().message(), "dial tcp 127.0.0.1:0: connect: connection refused");
}

TEST(Client, PortAboveTheTcpRangeIsRefusedBeforeAnyConnection) {
  std::atomic<int> accepted{0};
  Peer peer([&](PeerSocket&) { ++accepted; });
  // Each of these, taken modulo 65536, would be the peer's port.
  const std::string wrapped = std::to_string(peer.port() + 65536);
  // With the peer on port 40000 the two values are 105536 and 498752. Cut to 16 bits, both would
  // become 40000 and reach the peer unnoticed. The third value in the loop does not even fit 64
  // bits.
  const std::string far = std::to_string(peer.port() + 65536 * 7);
  for (const std::string& port : {wrapped, far, std::string("99999999999999999999")}) {
    auto db = Db::Open("hdb://u:pw@127.0.0.1:" + port + "?timeout=1");
    ASSERT_TRUE(db.ok());
    EXPECT_EQ((*db)->Ping().message(), "dial tcp: address " + port + ": invalid port");
  }
  // Checked before the dial below, which does connect and may raise the count.
  EXPECT_EQ(accepted, 0);
  // Leading zeros still name the port.
  auto t = TcpTransport::Dial("127.0.0.1", "000" + std::to_string(peer.port()), 2s);
  EXPECT_TRUE(t.ok()) << t.status().message();
}

// Serves a fixed byte string to the client's reads and accepts every write; records the
// largest single read the client asked for.
class ScriptedTransport final : public Transport {
 public:
  // The counter belongs to the caller because Connection::Open takes over the transport, which is
  // gone once the login has failed.
  explicit ScriptedTransport(std::vector<std::uint8_t> replies, std::size_t* largest_read)
      : replies_(std::move(replies)), largest_read_(largest_read) {}
  Status Write(std::span<const std::uint8_t>) override { return Status::Ok(); }
  // The size is recorded before the length check, so a read that fails counts towards the largest
  // one too.
  Status ReadFull(std::span<std::uint8_t> out) override {
    *largest_read_ = std::max(*largest_read_, out.size());
    // The subtraction cannot wrap around, since pos_ moves forward only by amounts that this check
    // has let through. A failed read consumes nothing.
    if (replies_.size() - pos_ < out.size()) {
      return Status::Error("read tcp scripted: connection closed by the server");
    }
    std::copy_n(replies_.begin() + static_cast<long>(pos_), out.size(), out.begin());
    pos_ += out.size();
    return Status::Ok();
  }
  const std::string& address() const override { return address_; }

 private:
  std::vector<std::uint8_t> replies_;
  std::size_t pos_ = 0;
  std::size_t* largest_read_;
  std::string address_ = "scripted";
};

TEST(Client, ReplyBufferGrowsWithWhatArrivesNotWithWhatTheHeaderClaims) {
  // The AUTHENTICATE reply's header claims a message just under the limit; `sent` bytes
  // of it follow, then the stream ends.
  for (std::size_t sent : {std::size_t{0}, std::size_t{100}, std::size_t{300} << 10}) {
    // The answer to the opening request, the same bytes as in PeerSocket::Init; without it the
    // client would not get as far as reading a message header.
    std::vector<std::uint8_t> bytes = {4, 20, 0, 4, 1, 0, 0, 0};
    MessageBuilder b(0, 0);
    b.BeginReply(SegmentKind::kReply, FunctionCode::kNil);
    std::vector<std::uint8_t> header = b.Finish();
    header.resize(kMessageHeaderSize);
    const std::uint32_t claimed = kMaxMessageSize - kMessageHeaderSize;
    // Writes the claimed length into the varpart length field at offset 12, lowest byte first.
    for (int i = 0; i < 4; ++i) header[12 + i] = static_cast<std::uint8_t>(claimed >> (8 * i));
    bytes.insert(bytes.end(), header.begin(), header.end());
    // The filler is not parsed, because the message it belongs to is never complete.
    bytes.resize(bytes.size() + sent, 0x55);
    // For the three sizes the reads may ask for at most 65536, 65536 and 614400 bytes, the last
    // being twice 300 KiB.
    std::size_t largest = 0;
    auto c = Connection::Open(std::make_unique<ScriptedTransport>(bytes, &largest), "u", "pw");
    ASSERT_FALSE(c.ok());
    EXPECT_NE(c.status().message().find("connection closed by the server"), std::string::npos);
    // No read asks for more than twice what has arrived, or 64 KiB before anything has.
    EXPECT_LE(largest, std::max<std::size_t>(64 << 10, 2 * sent)) << sent;
  }
}

TEST(Client, EmptyHostIsTheLocalMachine) {
  Peer peer([](PeerSocket& s) { ServeLogin(s); });
  // The peer listens on the loopback address alone, so a login that works shows where the empty
  // host led.
  auto t = TcpTransport::Dial("", std::to_string(peer.port()), 2s);
  ASSERT_TRUE(t.ok()) << t.status().message();
  EXPECT_TRUE(Connection::Open(std::move(*t), "u", "pw").ok());
}

TEST(Client, SilentServerTimesOut) {
  Peer peer([](PeerSocket& s) {
    std::vector<std::uint8_t> init;
    // Takes the opening request and leaves it unanswered, so the client is stuck in its first
    // read.
    s.Read(init, kInitRequestSize);
    s.Read(init, 1);  // waits until the client gives up
  });
  auto start = std::chrono::steady_clock::now();
  Status st = Login(peer, 200ms);
  EXPECT_EQ(st.message(), "read tcp " + peer.address() + ": i/o timeout");
  // Far above the 200 ms time-out, so that a slow machine does not fail the test while a hang
  // still does.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(Client, HostileRepliesDuringLoginAreClearErrors) {
  MessageBuilder good(0, 0);
  good.BeginReply(SegmentKind::kReply, FunctionCode::kNil);
  // The whole message has 88 bytes: message header at 0, segment header at 32, part header at 56
  // and 16 bytes of data from 72. The offsets patched below rely on this layout.
  good.BeginPart(PartKind::kAuthentication, 0, 1).Bytes(std::string(16, 'x'));
  std::vector<std::uint8_t> base = good.Finish();
  // Overwrites bytes in a copy, so each case differs from the well-formed reply in one place. The
  // offset plus the new bytes must stay inside the message.
  auto patched = [&](std::size_t offset, std::vector<std::uint8_t> bytes) {
    std::vector<std::uint8_t> b = base;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(offset));
    return b;
  };
  // An error segment without any part: it announces a failure but carries no code or text to
  // report.
  MessageBuilder no_detail(0, 0);
  no_detail.BeginReply(SegmentKind::kError, FunctionCode::kNil);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> reply;
    std::string error;  // expected text, or a part of it
  };
  // In the first case f0 ff ff 7f, read from the lowest byte up, is 2147483632. The reply cut to
  // 40 bytes keeps its full claimed length, so the client waits for the rest until the peer hangs
  // up.
  const Case cases[] = {
      {"huge varpart", patched(12, {0xf0, 0xff, 0xff, 0x7f}),
       "malformed message: varpart length 2147483632 exceeds the limit"},
      {"cut short", std::vector<std::uint8_t>(base.begin(), base.begin() + 40),
       "connection closed by the server"},
      {"bad segment length", patched(32, {8, 0, 0, 0}), "malformed message: segment length 8"},
      {"bad part length", patched(56 + 8, {0x00, 0x10, 0, 0}), "runs past its segment"},
      {"request segment", patched(44, {1}), "segment kind 1"},
      {"not a field list", base, "malformed authentication data"},
      {"method not offered", AuthReply("LDAP", {Salt(), Challenge()}),
       "the server chose a login method that was not offered"},
      {"short salt", AuthReply("SCRAMSHA256", {Challenge(), Challenge()}),
       "unexpected login challenge layout"},
      {"hostile rounds", AuthReply("SCRAMPBKDF2SHA256", {Salt(), Challenge(), Rounds(0xFFFFFFFF)}),
       "server asked for 4294967295 PBKDF2 rounds"},
      {"error without details", no_detail.Finish(), "reported an error without details"},
  };
  for (const Case& c : cases) {
    Peer peer([&](PeerSocket& s) {
      std::vector<std::uint8_t> msg;
      // Answers the first message and returns, and the peer then closes the connection. A client
      // that wrongly accepted the reply would find no one to talk to.
      if (s.Init() && s.ReadMessage(msg)) s.Write(c.reply);
    });
    Status st = Login(peer);
    EXPECT_NE(st.message().find(c.error), std::string::npos) << c.what << ": " << st.message();
  }
}

TEST(Client, ServerMustProveItKnowsThePassword) {
  // Returns a hook for ServeLogin that builds the CONNECT reply with the chosen session id and
  // either the correct proof or a damaged one.
  auto reply = [](std::int64_t session, bool right) {
    return [session, right](const Key32& proof) {
      MessageBuilder b(session, 1);
      b.BeginReply(SegmentKind::kReply, FunctionCode::kConnect);
      Key32 sent = proof;
      // One flipped bit is enough to make the proof wrong while its length stays right.
      if (!right) sent[0] ^= 1;
      Field nested[] = {sent};
      std::vector<std::uint8_t> data = EncodeFieldList(nested);
      Field outer[] = {AsField("SCRAMPBKDF2SHA256"), data};
      EncodeFieldList(outer, b.BeginPart(PartKind::kAuthentication, 0, 1));
      return b.Finish();
    };
  };
  {
    Peer peer([&](PeerSocket& s) { ServeLogin(s, reply(5, false)); });
    EXPECT_EQ(Login(peer).message(),
              "login to " + peer.address() + " failed: the server's proof does not match");
  }
  {
    Peer peer([&](PeerSocket& s) { ServeLogin(s, reply(0, true)); });
    EXPECT_NE(Login(peer).message().find("CONNECT reply without a session id"), std::string::npos);
  }
  {
    // The counterpart with both values right, which shows that the two refusals above come from
    // the proof and the session id and not from the rest of the reply.
    Peer peer([&](PeerSocket& s) { ServeLogin(s, reply(5, true)); });
    EXPECT_TRUE(Login(peer).ok());
  }
}

// After a good login, answers the query with `rows` (one INTEGER column) and the given
// RESULTSET argument count and attributes; a FETCHNEXT gets `fetch_reply` if given.
std::function<void(PeerSocket&)> QueryPeer(std::vector<std::uint8_t> rows, std::int32_t count,
                                           std::uint8_t attributes,
                                           std::vector<std::uint8_t> fetch_reply = {}) {
  // Captures by value, because the returned function runs on the peer's thread long after the
  // arguments of QueryPeer are gone.
  return [=](PeerSocket& s) {
    if (!ServeLogin(s)) return;
    std::vector<std::uint8_t> msg;
    if (!s.ReadMessage(msg)) return;
    MessageBuilder b(77, 2);
    b.BeginReply(SegmentKind::kReply, FunctionCode::kSelect);
    ColumnMetadata col;
    col.type = TypeCode::kInteger;
    // The column name shows up in the expected error text, as in "column 0 (N, INTEGER)".
    col.column_name = col.display_name = "N";
    Status st = EncodeResultSetMetadata({&col, 1}, b.BeginPart(PartKind::kResultSetMetadata, 0, 1));
    st.IgnoreError();
    b.BeginPart(PartKind::kResultSetId, 0, 1).U64(9);
    // The row count is sent as given and not derived from the bytes, so a case can make the two
    // contradict each other.
    b.BeginPart(PartKind::kResultSet, attributes, count).Bytes(rows);
    s.Write(b.Finish());
    // Keeps answering until the client hangs up. A fetch gets the prepared reply as often as it
    // asks, which is what would expose an endless fetch loop; other requests get an empty reply.
    while (s.ReadMessage(msg)) {
      Result<Message> m = ParseMessage(msg);
      MessageBuilder r(77, 3);
      if (m.ok() && m->segments[0].message_type == MessageType::kFetchNext &&
          !fetch_reply.empty()) {
        s.Write(fetch_reply);
        continue;
      }
      r.BeginReply(SegmentKind::kReply, FunctionCode::kNil);
      s.Write(r.Finish());
    }
  };
}

TEST(Client, HostileResultSetsEndTheRowsWithAnError) {
  // One row holding the INTEGER 5: a leading 1 for a value that is present, then four bytes with
  // the lowest first.
  const std::vector<std::uint8_t> one = {1, 5, 0, 0, 0};
  MessageBuilder empty_fetch(77, 3);
  empty_fetch.BeginReply(SegmentKind::kReply, FunctionCode::kFetch);
  empty_fetch.BeginPart(PartKind::kResultSet, 0, 0);
  struct Case {
    const char* what;
    std::function<void(PeerSocket&)> script;
    // -1 means that Query itself must fail; otherwise the number of rows that Next delivers before
    // the end.
    int rows_read;
    std::string error;  // empty: the rows end without error
  };
  // A thousand rows cannot come from 5 bytes, so that reply is refused as a whole. In the third
  // case the first row is complete and the second has 2 of its 5 bytes, so one row is read before
  // the error. Attribute 0x00 makes the client fetch again after its single row.
  const Case cases[] = {
      {"row count beyond the data", QueryPeer(one, 1000, 0x01), -1, "implausible row count"},
      {"truncated value", QueryPeer({1, 5, 0}, 1, 0x01), 0,
       "undecodable value in column 0 (N, INTEGER)"},
      {"second row cut", QueryPeer({1, 5, 0, 0, 0, 1, 6}, 2, 0x01), 1, "undecodable value"},
      {"fetch without rows part",
       QueryPeer(one, 1, 0x00,
                 [] {
                   MessageBuilder m(77, 3);
                   m.BeginReply(SegmentKind::kReply, FunctionCode::kFetch);
                   return m.Finish();
                 }()),
       1, "FETCHNEXT reply without rows"},
      // An empty batch without the last-packet flag ends the rows instead of looping.
      {"empty fetch batches", QueryPeer(one, 1, 0x00, empty_fetch.Finish()), 1, ""},
  };
  for (const Case& c : cases) {
    // Declared before db, so that the client's connection is closed first and the script can end
    // when the peer is joined.
    Peer peer(c.script);
    auto db = Db::Open("hdb://u:pw@127.0.0.1:" + std::to_string(peer.port()) + "?timeout=5");
    ASSERT_TRUE(db.ok());
    Result<Rows> rows = (*db)->Query("SELECT N FROM T");
    if (c.rows_read < 0) {
      ASSERT_FALSE(rows.ok()) << c.what;
      EXPECT_NE(rows.status().message().find(c.error), std::string::npos)
          << rows.status().message();
      continue;
    }
    ASSERT_TRUE(rows.ok()) << c.what << ": " << rows.status().message();
    int n = 0;
    while (rows->Next()) ++n;
    EXPECT_EQ(n, c.rows_read) << c.what;
    if (c.error.empty()) {
      EXPECT_TRUE(rows->Err().ok()) << c.what << ": " << rows->Err().message();
    } else {
      EXPECT_NE(rows->Err().message().find(c.error), std::string::npos)
          << c.what << ": " << rows->Err().message();
    }
    // Close may report the failure again in the cases that expect one, but must succeed where the
    // rows ended normally.
    EXPECT_TRUE(rows->Close().ok() || !c.error.empty()) << c.what;
  }
}

}  // namespace
}  // namespace moltrix::hdb
