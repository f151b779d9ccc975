/*
 * Asks a USB/IP server for its devices or for one of them, asynchronously and over one connection
 * per call. Both list() and import() create an Exchange and give start() a request and a first
 * step; from there each step decodes the bytes it gets and calls read() for the next piece. A step
 * rejects a reply by throwing UsbipError, which read() turns into fail(). Handlers of pending
 * operations hold the Exchange by shared_ptr, so it goes away once the last one has run; success
 * therefore has to cancel the deadline, as fail() does.
 */
#include "usbip/usbip_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <memory>

namespace lumaportd {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Covers the whole exchange, from resolving the name to the last byte, and is not renewed for each
// read.
constexpr auto kDeadline = 10s;
// More than a server could have on its buses: a longer list is not believed.
constexpr std::uint32_t kMaxDevices = 4096;

}  // namespace

// One connection: connect, send the request, read the reply piece by piece
// by exact lengths (after an import the kernel takes the socket over).
struct UsbipClient::Exchange : std::enable_shared_from_this<UsbipClient::Exchange> {
  using Step = std::function<void(std::string_view bytes)>;
  using Failed = std::function<void(const std::string& why)>;

  Exchange(asio::io_context& io, std::string where, Failed failed)
      : resolver(io),
        socket(io),
        deadline(io),
        where(std::move(where)),
        failed(std::move(failed)) {}

  void start(const std::string& host, unsigned short port, std::string request, Step replied,
             std::size_t firstSize) {
    auto self = shared_from_this();
    deadline.expires_after(kDeadline);
    // On expiry this only cancels what is pending; the cancelled operation then ends with an error
    // and its handler calls fail(), which sees late and words the reason.
    deadline.async_wait([self](const boost::system::error_code& error) {
      if (error) return;
      self->late = true;
      self->resolver.cancel();
      boost::system::error_code ignored;
      self->socket.close(ignored);
    });
    // Kept in the exchange because asio::buffer() refers to the bytes without copying them, and
    // they must last until the write ends.
    output = std::move(request);
    resolver.async_resolve(
        host, std::to_string(port), [self, replied, firstSize](const auto& error, auto endpoints) {
          if (error) return self->fail(error.message());
          asio::async_connect(
              self->socket, endpoints, [self, replied, firstSize](const auto& error, const auto&) {
                if (error) return self->fail(error.message());
                asio::async_write(self->socket, asio::buffer(self->output),
                                  [self, replied, firstSize](const auto& error, std::size_t) {
                                    if (error) return self->fail(error.message());
                                    self->read(firstSize, replied);
                                  });
              });
        });
  }

  // Reads exactly `size` bytes, then runs `next` on them. The view points into input, which the
  // following read() overwrites, so a step has to decode what it needs before it asks for more.
  void read(std::size_t size, Step next) {
    auto self = shared_from_this();
    input.assign(size, '\0');
    asio::async_read(socket, asio::buffer(input), [self, next](const auto& error, std::size_t) {
      if (error == asio::error::eof) return self->fail("the server closed the connection");
      if (error) return self->fail(error.message());
      try {
        next(self->input);
      } catch (const UsbipError& bad) {
        self->fail(bad.what());
      }
    });
  }

  void fail(const std::string& why) {
    deadline.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
    // late takes precedence over `why`, which after a timeout would only say that the operation
    // was cancelled.
    failed(late ? "no answer in time from " + where : why + " (" + where + ")");
  }

  tcp::resolver resolver;
  tcp::socket socket;
  asio::steady_timer deadline;
  std::string where;
  Failed failed;
  bool late = false;
  std::string output;
  std::string input;
  std::vector<UsbipDevice> devices;
  std::uint32_t remaining = 0;  // devices of a list still to read
  std::function<void()> nextDevice;
};

void UsbipClient::list(const std::string& host, unsigned short port, Listed done) {
  auto exchange = std::make_shared<Exchange>(io_, host + ":" + std::to_string(port),
                                             [done](const std::string& why) { done(why, {}); });
  // The steps hold a raw pointer: a shared_ptr stored in the exchange's own nextDevice would keep
  // it alive for good.
  Exchange* raw = exchange.get();
  // Each device, then its interfaces, until the count is reached. The
  // exchange lives as long as an operation of its own holds it.
  exchange->nextDevice = [raw, done] {
    if (raw->remaining == 0) {
      raw->deadline.cancel();
      boost::system::error_code ignored;
      raw->socket.close(ignored);
      return done(std::nullopt, raw->devices);
    }
    // With a count of 2, nextDevice runs three times: 2 to 1 and 1 to 0 each read a device, and
    // the third run finds 0 and reports.
    --raw->remaining;
    raw->read(usbip::kDeviceSize, [raw](std::string_view bytes) {
      raw->devices.push_back(decodeDevice(bytes));
      const std::size_t interfaces = raw->devices.back().bNumInterfaces;
      if (interfaces == 0) return raw->nextDevice();
      raw->read(interfaces * usbip::kInterfaceSize, [raw](std::string_view bytes) {
        UsbipDevice& device = raw->devices.back();
        for (std::size_t at = 0; at < bytes.size(); at += usbip::kInterfaceSize) {
          device.interfaces.push_back(decodeInterface(bytes.substr(at, usbip::kInterfaceSize)));
        }
        raw->nextDevice();
      });
    });
  };
  exchange->start(
      host, port, encodeDevlistRequest(),
      [raw](std::string_view bytes) {
        const UsbipHeader header =
            expectHeader(bytes.substr(0, usbip::kHeaderSize), usbip::kReplyDevlist);
        if (header.status != usbip::kStatusOk) {
          throw UsbipError("the server cannot list its devices (status " +
                           std::to_string(header.status) + ")");
        }
        raw->remaining = decodeCount(bytes.substr(usbip::kHeaderSize));
        // 4096 is still accepted. The check comes before any device is read, so a false count
        // cannot make the list grow without limit.
        if (raw->remaining > kMaxDevices) {
          throw UsbipError("a list of " + std::to_string(raw->remaining) + " devices");
        }
        raw->nextDevice();
      },
      usbip::kHeaderSize + usbip::kCountSize);
}

void UsbipClient::import(const std::string& host, unsigned short port, const std::string& busid,
                         Imported done) {
  auto exchange = std::make_shared<Exchange>(io_, host + ":" + std::to_string(port),
                                             [done](const std::string& why) { done(why, -1, {}); });
  Exchange* raw = exchange.get();
  exchange->start(
      host, port, encodeImportRequest(busid),
      [raw, busid, done](std::string_view bytes) {
        const UsbipHeader header = expectHeader(bytes, usbip::kReplyImport);
        // A refused import ends here, on the header alone; the device record is read only after a
        // good status.
        if (header.status != usbip::kStatusOk) {
          throw UsbipError("the server does not export " + busid + " (status " +
                           std::to_string(header.status) + ")");
        }
        raw->read(usbip::kDeviceSize, [raw, busid, done](std::string_view bytes) {
          const UsbipDevice device = decodeDevice(bytes);
          if (device.busid != busid) {
            throw UsbipError("the server exported " + device.busid + " instead of " + busid);
          }
          raw->deadline.cancel();
          // release() gives up the descriptor, so the end of the exchange does not close the
          // socket that the caller now owns.
          done(std::nullopt, raw->socket.release(), device);
        });
      },
      usbip::kHeaderSize);
}

}  // namespace lumaportd
