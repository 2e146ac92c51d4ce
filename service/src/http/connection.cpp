/*
 * Buffers one socket's input and hands it on through read, while tracking where the header and a
 * chunked body end. beginRequest resets the state of one request but leaves buf_, off_ and eof_
 * alone, so bytes already received for the next request are kept. The first read of a header
 * settles the method, scanHeader then looks for the empty line, and followChunks checks the body's
 * framing when the header announced chunks. fill receives from the socket under the deadline of
 * the current phase. The writing side waits for room within a bound and then sends without
 * blocking.
 */
#include "http/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mivak {
namespace {

// The methods the HTTP library routes itself; any other well-formed method is handed to
// it as POST and the front end is told the real one.
bool libraryKnows(std::string_view m) {
  return m == "GET" || m == "HEAD" || m == "POST" || m == "PUT" || m == "PATCH" || m == "OPTIONS";
}

// True when the header's Transfer-Encoding (any line of that name, in any letter case)
// ends with "chunked": the body that follows is read as chunks.
bool chunkedHeader(std::string_view header) {
  auto lower = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; };
  constexpr std::string_view kName = "transfer-encoding";
  // The search begins after the first line feed, so the request line is never taken for a header
  // line.
  for (size_t at = header.find('\n'); at != std::string_view::npos && at + 1 < header.size(); at = header.find('\n', at + 1)) {
    std::string_view line = header.substr(at + 1, header.find('\n', at + 1) - at - 1);
    if (line.size() <= kName.size()) continue;
    bool named = true;
    for (size_t i = 0; i < kName.size() && named; ++i) named = lower(line[i]) == kName[i];
    if (!named) continue;
    std::string value;
    // Blanks are dropped and letters lowered before the comparison: "Transfer-Encoding: gzip,
    // Chunked" leaves ":gzip,chunked", which matches.
    for (char ch : line.substr(kName.size())) {
      if (ch != ' ' && ch != '\t' && ch != '\r') value += lower(ch);
    }
    if (value.ends_with("chunked")) return true;
  }
  return false;
}

int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// A character a chunk extension or a trailer line may not hold.
bool framingControl(unsigned char ch) { return (ch < 0x20 && ch != '\t') || ch == 0x7f; }

// Rounds up, so that 0.3 ms left becomes 1 and poll does not return just before the deadline. A
// negative timeout would make poll wait forever, hence the 0; the cap of one day (86,400,000 ms)
// fits an int.
int waitMillis(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  if (ms < 0) return 0;
  return static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000));
}

// poll() for one event, resumed after a signal with the time that is left.
bool pollFor(int fd, short events, std::chrono::steady_clock::duration wait) {
  auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, waitMillis(until - std::chrono::steady_clock::now()));
    // An error or a hang-up on the socket also counts as an event here; the recv or send that
    // follows reports it.
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// For an address family other than IPv4 and IPv6 the text comes out empty and the port keeps its
// value.
void addressText(const sockaddr_storage& a, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

}  // namespace

bool isTokenChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

ConnectionStream::ConnectionStream(int fd, Clock::duration bodyWait, Clock::duration writeWait,
                                   Clock::duration bodyTotal)
    : fd_(fd), bodyWait_(bodyWait), writeWait_(writeWait), ownWriteWait_(writeWait), bodyTotal_(bodyTotal) {
  // Only the port is kept; the address text is dropped.
  std::string ip;
  get_local_ip_and_port(ip, localPort_);
}

void ConnectionStream::beginRequest(Clock::time_point headerDeadline) {
  inHeader_ = true;
  methodTaken_ = false;
  // Puts back the write wait given at construction and drops the callback, so that neither carries
  // over from the previous answer.
  writeWait_ = ownWriteWait_;
  whileWriteWaits_ = nullptr;
  headerDeadline_ = headerDeadline;
  headerBytes_ = 0;
  crlfState_ = 0;
  lineEnded_ = false;
  // The maximum stands for "no deadline yet"; scanHeader sets the real one when the header ends.
  bodyDeadline_ = Clock::time_point::max();
  bodyTimedOut_ = false;
  method_.clear();
  header_.clear();
  chunks_ = Chunks{};
}

// Buffered bytes count first: a request that arrived together with the previous one is already in
// buf_, and poll would not report it. The end of the stream counts as readable too, so the caller
// goes on to read and learns of it.
bool ConnectionStream::waitReadable(Clock::duration wait) const {
  return off_ < buf_.size() || eof_ || pollFor(fd_, POLLIN, wait);
}

// Appends the bytes of one successful recv, at most 16 KiB. False means that nothing was added:
// end of stream (eof_), a wait that ran out, or a socket error.
bool ConnectionStream::fill() {
  if (eof_) return false;
  Clock::duration wait = bodyWait_;
  if (inHeader_) {
    wait = headerDeadline_ - Clock::now();
    // Checked before polling, because a poll with no time left still succeeds when data is there,
    // and a peer that keeps sending would get past the deadline.
    if (wait <= Clock::duration::zero()) {
      headerTimedOut_ = true;
      return false;
    }
  } else if (bodyDeadline_ != Clock::time_point::max()) {
    // A body trickled byte by byte would hold the connection for as long as each byte
    // comes within the wait: the whole of it has a deadline too.
    auto left = bodyDeadline_ - Clock::now();
    if (left <= Clock::duration::zero()) {
      bodyTimedOut_ = true;
      return false;
    }
    wait = std::min(wait, left);
  }
  if (!pollFor(fd_, POLLIN, wait)) {
    // A body wait that ends through bodyWait_ alone leaves bodyTimedOut_ unset; the flag is for
    // the deadline of the whole body.
    if (inHeader_) headerTimedOut_ = true;
    else if (bodyDeadline_ != Clock::time_point::max() && Clock::now() >= bodyDeadline_) bodyTimedOut_ = true;
    return false;
  }
  // Consumed bytes are dropped for nothing once all are read; otherwise only past 64 KiB, so the
  // rest is not moved forward at each call.
  if (off_ == buf_.size()) {
    buf_.clear();
    off_ = 0;
  } else if (off_ > 64 * 1024) {
    buf_.erase(0, off_);
    off_ = 0;
  }
  char chunk[16 * 1024];
  for (;;) {
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buf_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

void ConnectionStream::takeMethod() {
  methodTaken_ = true;
  size_t end = std::string::npos;
  for (;;) {
    // Reads on until a space or line break ends the method. With 32 bytes buffered and no such
    // end, or when no more input comes, it gives up: method_ stays empty and the buffer unchanged.
    end = buf_.find_first_of(" \r\n", off_);
    if (end != std::string::npos || buf_.size() - off_ >= 32 || !fill()) break;
  }
  if (end == std::string::npos) return;
  method_ = buf_.substr(off_, end - off_);
  bool token = !method_.empty() && std::all_of(method_.begin(), method_.end(),
                                                [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
  // "DELETE /x" becomes "POST /x" in the buffer while method_ keeps "DELETE". off_ still marks the
  // start, although the text after it may change length.
  if (token && !libraryKnows(method_)) buf_.replace(off_, end - off_, "POST");
}

// crlfState_ counts how many characters of the ending have matched and lasts between calls, so the
// ending may be split over several reads.
void ConnectionStream::scanHeader(const char* p, size_t n) {
  static const char kEnd[] = "\r\n\r\n";
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    if (c == '\n') lineEnded_ = true;
    if (c == kEnd[crlfState_]) {
      ++crlfState_;
    } else {
      // A '\r' that breaks a match may itself begin the next one, as in "\r\n\r\r\n\r\n".
      crlfState_ = c == '\r' ? 1 : 0;
    }
    if (crlfState_ == 4) {
      inHeader_ = false;
      // The time for the whole body runs from the end of the header, not from the first body byte.
      bodyDeadline_ = Clock::now() + bodyTotal_;
      return;
    }
  }
}

// Returns the bytes copied, possibly fewer than `size`; 0 at the end of the stream; -1 on a
// timeout, a socket error, an oversized header or broken chunk framing.
ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (inHeader_ && !methodTaken_) takeMethod();
  if (off_ >= buf_.size() && !fill()) return eof_ ? 0 : -1;
  size_t k = std::min(size, buf_.size() - off_);
  if (inHeader_) {
    // Hands out no byte past the end of the header, so what follows is read as body.
    size_t i = 0;
    while (i < k && inHeader_) scanHeader(buf_.data() + off_ + i++, 1);
    k = i;
    headerBytes_ += k;
    if (headerBytes_ > kMaxHeaderBytes) {
      headerTooLarge_ = true;
      return -1;
    }
    header_.append(buf_, off_, k);
    // The header is gathered whole first, so a Transfer-Encoding line split between two reads is
    // still recognised.
    if (!inHeader_ && chunkedHeader(header_)) chunks_.state = Chunks::kSize;
  } else if (chunks_.state != Chunks::kOff && !followChunks(buf_.data() + off_, k)) {
    // Nothing of this piece is copied out or consumed, not even the bytes before the break.
    return -1;
  }
  std::memcpy(ptr, buf_.data() + off_, k);
  off_ += k;
  return static_cast<ssize_t>(k);
}

// RFC 9112 7.1: chunk-size [ chunk-ext ] CRLF, the data, CRLF; after the last chunk (size
// 0) trailer lines and an empty line. The chunk size is at most 15 hexadecimal digits.
bool ConnectionStream::followChunks(const char* p, size_t n) {
  // The state lives in chunks_, so a chunk may be cut at any byte between two calls.
  Chunks& k = chunks_;
  auto breaks = [&] {
    k.broken = true;
    k.state = Chunks::kOff;
    return false;
  };
  for (size_t i = 0; i < n && k.state != Chunks::kOff; ++i) {
    const char ch = p[i];
    switch (k.state) {
      case Chunks::kSize:
        if (int v = hexValue(ch); v >= 0) {
          // Fifteen digits are 60 bits, so the 64-bit size cannot overflow; leading zeros count as
          // digits too. "1a" gives 1 * 16 + 10 = 26.
          if (++k.digits > 15) return breaks();
          k.left = k.left * 16 + static_cast<std::uint64_t>(v);
        } else if (k.digits == 0) {
          return breaks();
        } else if (ch == '\r') {
          k.state = Chunks::kSizeEnd;
        } else if (ch == ';' || ch == ' ' || ch == '\t') {
          k.state = Chunks::kExtension;
        } else {
          return breaks();
        }
        break;
      case Chunks::kExtension:
        if (ch == '\r') k.state = Chunks::kSizeEnd;
        else if (framingControl(static_cast<unsigned char>(ch))) return breaks();
        break;
      case Chunks::kSizeEnd:
        if (ch != '\n') return breaks();
        k.state = k.left == 0 ? Chunks::kTrailer : Chunks::kData;
        break;
      case Chunks::kData: {
        // Passes over the data in one step; the -1 makes up for the loop's own ++i. With 26 bytes
        // left and 10 in this piece, 16 remain for the next call.
        std::uint64_t take = std::min<std::uint64_t>(k.left, n - i);
        k.left -= take;
        i += static_cast<size_t>(take) - 1;
        if (k.left == 0) k.state = Chunks::kDataCR;
        break;
      }
      case Chunks::kDataCR:
        if (ch != '\r') return breaks();
        k.state = Chunks::kDataLF;
        break;
      case Chunks::kDataLF:
        if (ch != '\n') return breaks();
        k.state = Chunks::kSize;
        // `left` is already 0 here, so only the digit count has to start over.
        k.digits = 0;
        break;
      case Chunks::kTrailer:
        // At the start of a trailer line a '\r' means the empty line that closes the body; another
        // allowed character begins a trailer line, whose content is checked for control characters
        // only.
        if (ch == '\r') k.state = Chunks::kLastLF;
        else if (framingControl(static_cast<unsigned char>(ch))) return breaks();
        else k.state = Chunks::kTrailerLine;
        break;
      case Chunks::kTrailerLine:
        if (ch == '\r') k.state = Chunks::kTrailerLF;
        else if (framingControl(static_cast<unsigned char>(ch))) return breaks();
        break;
      case Chunks::kTrailerLF:
        if (ch != '\n') return breaks();
        k.state = Chunks::kTrailer;
        break;
      case Chunks::kLastLF:
        if (ch != '\n') return breaks();
        k.state = Chunks::kOff;  // the body is whole; what follows is the next request
        break;
      case Chunks::kOff: break;
    }
  }
  return true;
}

// Unlike waitReadable it keeps to the request's own deadlines, and it sets no timeout flag.
bool ConnectionStream::is_readable() const {
  if (off_ < buf_.size()) return true;
  Clock::duration wait = inHeader_ ? headerDeadline_ - Clock::now() : bodyWait_;
  if (!inHeader_ && bodyDeadline_ != Clock::time_point::max()) wait = std::min(wait, bodyDeadline_ - Clock::now());
  return wait > Clock::duration::zero() && pollFor(fd_, POLLIN, wait);
}

bool ConnectionStream::is_writable() const { return waitWritable(); }

// With a callback set, the wait is cut into slices of at most kWriteWaitSlice and the callback is
// asked after each; false from it ends the wait early. The total stays within writeWait_ either
// way.
bool ConnectionStream::waitWritable() const {
  if (!whileWriteWaits_) return pollFor(fd_, POLLOUT, writeWait_);
  const auto until = Clock::now() + writeWait_;
  for (;;) {
    auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    if (pollFor(fd_, POLLOUT, std::min(left, kWriteWaitSlice))) return true;
    if (!whileWriteWaits_()) return false;
  }
}

bool ConnectionStream::writableNow() const {
  pollfd p{fd_, POLLOUT, 0};
  // Asks for POLLOUT itself, so an error or hang-up alone does not count as room.
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT);
}

// Sends the size line, the data and the closing CRLF together: 26 bytes go out behind "1a\r\n". A
// size of 0 yields "0\r\n\r\n", which a receiver takes for the end of the body.
bool ConnectionStream::writeChunk(const char* data, size_t size) {
  char head[24];
  int headLen = std::snprintf(head, sizeof head, "%zx\r\n", size);
  static const char kEnd[] = "\r\n";
  iovec parts[3] = {{head, static_cast<size_t>(headLen)}, {const_cast<char*>(data), size},
                    {const_cast<char*>(kEnd), 2}};
  iovec* at = parts;
  int left = 3;
  while (left > 0) {
    if (at->iov_len == 0) {
      ++at;
      --left;
      continue;
    }
    if (!is_writable()) return false;
    msghdr m{};
    m.msg_iov = at;
    m.msg_iovlen = static_cast<size_t>(left);
    // Never blocks: a send of more than the socket has room for would otherwise wait for
    // the peer beyond every bound.
    ssize_t n = ::sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      // Goes back to waiting for room with a fresh writeWait_, so the bound applies to each wait,
      // not to the whole chunk.
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    // Past what was sent: whole parts dropped, the next one started inside.
    auto sent = static_cast<size_t>(n);
    // With a 4-byte size line and 26 bytes of data, a send of 10 drops the first part and leaves
    // the data starting at byte 6 with 20 to go.
    while (left > 0 && sent >= at->iov_len) {
      sent -= at->iov_len;
      ++at;
      --left;
    }
    if (left > 0) {
      at->iov_base = static_cast<char*>(at->iov_base) + sent;
      at->iov_len -= sent;
    }
  }
  return true;
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  // What the socket takes now (the library sends the rest in further calls): a blocking
  // send of a long answer would wait for a peer that reads nothing beyond the write bound.
  for (;;) {
    if (!waitWritable()) return -1;
    ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0 || (errno != EINTR && errno != EAGAIN)) return n;
  }
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  // When the call fails, ip and port keep what the caller put in them.
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) addressText(a, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) addressText(a, ip, port);
}

}  // namespace mivak
