// A synchronous in-memory byte stream: reads come from a fixed input, writes are
// collected. Serves the connection code where a socket would.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <string>
#include <string_view>

namespace moltrix::http::fuzzing {

class MemoryStream {
 public:
  explicit MemoryStream(std::string_view input) : input_(input) {}

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    if (input_.empty()) {
      ec = boost::asio::error::eof;
      return 0;
    }
    ec = {};
    // Hand the input over in small pieces so that partial reads are exercised.
    std::size_t n = boost::asio::buffer_copy(
        buffers, boost::asio::buffer(input_.data(), std::min<std::size_t>(input_.size(), 97)));
    input_.remove_prefix(n);
    return n;
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    ec = {};
    std::size_t n = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::const_buffer b(*it);
      output_.append(static_cast<const char*>(b.data()), b.size());
      n += b.size();
    }
    return n;
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    boost::system::error_code ec;
    return write_some(buffers, ec);
  }

  const std::string& output() const { return output_; }

 private:
  std::string_view input_;
  std::string output_;
};

}  // namespace moltrix::http::fuzzing
