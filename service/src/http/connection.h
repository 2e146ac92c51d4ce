// One accepted connection as the HTTP library reads and writes it: a byte stream over the
// socket that holds the whole header of each request to one deadline and the whole body to
// another, caps the header's size, and lets every method through to the front end.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace mivak {

// The most header bytes (request line included) one request may send.
inline constexpr size_t kMaxHeaderBytes = 64 * 1024;

// A character of an RFC 9110 token: a method, a header's name.
bool isTokenChar(unsigned char c);

class ConnectionStream : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  // `bodyWait` bounds each wait for more body bytes, `bodyTotal` the whole body of a request
  // (from the end of its header), `writeWait` each wait to send.
  ConnectionStream(int fd, Clock::duration bodyWait, Clock::duration writeWait,
                   Clock::duration bodyTotal = std::chrono::seconds(30));

  // Starts reading a new request: its whole header must have arrived by `headerDeadline`.
  void beginRequest(Clock::time_point headerDeadline);
  // Waits up to `wait` for the first byte of the next request; true when one is there (or
  // the peer closed, which the next read reports). A byte already buffered counts.
  bool waitReadable(Clock::duration wait) const;

  // The method the client sent; requests of methods the library does not know reach it
  // as POST, so that the front end, which knows the real one, answers them itself.
  const std::string& method() const { return method_; }
  bool headerTimedOut() const { return headerTimedOut_; }
  bool headerTooLarge() const { return headerTooLarge_; }
  // The header was cut before its request line ended (a target far too long).
  bool requestLineTooLong() const { return headerTooLarge_ && !lineEnded_; }
  // The body did not arrive whole within its deadline.
  bool bodyTimedOut() const { return bodyTimedOut_; }
  // The header of the request being read, as it came (request line and header lines, up to
  // and with the empty line that ends it): the front end checks its framing, which the HTTP
  // library reads leniently.
  const std::string& rawHeader() const { return header_; }
  // A chunked body broke its framing (a chunk size that is no hexadecimal number, a chunk
  // not ended by CRLF): the read failed at once rather than wait for bytes that the size
  // the library made of it promised.
  bool chunkFramingBroken() const { return chunks_.broken; }
  // The connection is closed after the answer (an unread or broken body, a bad header).
  void closeAfterAnswer() { closeAfter_ = true; }
  bool mustClose() const { return closeAfter_ || headerTimedOut_ || headerTooLarge_; }
  int localPort() const { return localPort_; }
  // Bounds each wait to send for the rest of this request (the next one starts with the
  // connection's own bound again).
  void limitWriteWait(Clock::duration wait) { writeWait_ = std::min(writeWait_, wait); }
  // Called about every kWriteWaitSlice while a send waits for the peer, for the rest of
  // this request: false gives the send up (it fails as if the wait had run out).
  void onWriteWait(std::function<bool()> fn) { whileWriteWaits_ = std::move(fn); }
  static constexpr Clock::duration kWriteWaitSlice = std::chrono::milliseconds(100);
  // True when a send would not wait now.
  bool writableNow() const;
  // Sends one chunk of a chunked answer ("<size in hex>\r\n", the bytes, "\r\n"), as the
  // library's own chunk writer frames it, straight from the caller's buffer: the library
  // copies each chunk twice into strings of its own first, which for a list of megabytes
  // cost more than sending it. False when the peer cannot take it in time.
  bool writeChunk(const char* data, size_t size);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return fd_; }

 private:
  // Reads more bytes from the socket into the buffer; false on time-out, error or end.
  bool fill();
  // Waits until a send can go on, up to the write bound, asking whileWriteWaits_ between
  // slices.
  bool waitWritable() const;
  // Makes sure the request line's method is buffered and rewrites an unknown one.
  void takeMethod();
  // Counts the header bytes handed out and notes where the header ends.
  void scanHeader(const char* p, size_t n);
  // Follows the chunks of a chunked body through the bytes handed out; false when they
  // break the framing.
  bool followChunks(const char* p, size_t n);

  // Where a chunked body's reader stands.
  struct Chunks {
    enum State { kOff, kSize, kExtension, kSizeEnd, kData, kDataCR, kDataLF, kTrailer, kTrailerLine, kTrailerLF, kLastLF };
    State state = kOff;
    std::uint64_t left = 0;  // bytes of the chunk's data still to come
    int digits = 0;
    bool broken = false;
  };

  int fd_;
  Clock::duration bodyWait_;
  Clock::duration writeWait_;
  Clock::duration ownWriteWait_;
  std::function<bool()> whileWriteWaits_;
  std::string buf_;
  size_t off_ = 0;
  bool eof_ = false;

  bool inHeader_ = false;
  bool methodTaken_ = false;
  Clock::time_point headerDeadline_{};
  size_t headerBytes_ = 0;
  int crlfState_ = 0;  // how much of "\r\n\r\n" the last bytes matched
  bool headerTimedOut_ = false;
  bool headerTooLarge_ = false;
  bool lineEnded_ = false;  // the request line's end has been seen
  Clock::duration bodyTotal_;
  Clock::time_point bodyDeadline_ = Clock::time_point::max();
  bool bodyTimedOut_ = false;
  bool closeAfter_ = false;
  std::string method_;
  std::string header_;
  Chunks chunks_;
  int localPort_ = 0;
};

}  // namespace mivak
