/*
 * Answers USB/IP clients, one request per connection: a header first, then either the device list
 * or a bus id and an attempt to lend that device. Reads and writes hand their outcome to the next
 * step, and the handlers share ownership of the connection, so its socket closes when the last of
 * them goes. A successful import instead gives the socket to the sharing service once the reply is
 * out. Handlers hold the server by bare pointer, so it must outlive them.
 */
#include "usbip/usbip_server.h"

#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "kernel/kernel_error.h"
#include "peer/peer_channel.h"
#include "peer/peer_protocol.h"

namespace lumaportd {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// A client has this long to send its request; its header, the first
// bytes, must come within the peers' hello deadline.
constexpr auto kRequestDeadline = 10s;

}  // namespace

// Must be owned by a shared_ptr before read() or send() is called, since both use
// shared_from_this(). With one buffer each way, a second read or send may start only after the
// first has finished.
struct UsbipServer::Connection : std::enable_shared_from_this<UsbipServer::Connection> {
  using Step = std::function<void(const boost::system::error_code&)>;

  Connection(tcp::socket peer, std::string address, ConnectionGate::Ticket ticket, Logger& log)
      : socket(std::move(peer)),
        deadline(socket.get_executor()),
        address(std::move(address)),
        ticket(std::move(ticket)),
        log(log) {}

  // Reads exactly `size` bytes into `input`; `done` gets the outcome.
  void read(std::size_t size, Step done) {
    // Sized first because asio fills the string in place; it must stay unchanged until the step
    // runs.
    input.assign(size, '\0');
    asio::async_read(socket, asio::buffer(input),
                     [self = shared_from_this(), done](const auto& error, std::size_t) {
                       self->guard(done, error);
                     });
  }
  // Sends `bytes`; `done` gets the outcome.
  void send(std::string bytes, Step done) {
    // Kept in the connection because the write outlasts this call and asio does not copy the
    // bytes.
    output = std::move(bytes);
    asio::async_write(socket, asio::buffer(output),
                      [self = shared_from_this(), done](const auto& error, std::size_t) {
                        self->guard(done, error);
                      });
  }
  // Runs a step; what escapes it ends this connection, not the daemon's loop.
  void guard(const Step& step, const boost::system::error_code& error) {
    try {
      step(error);
    } catch (const std::exception& fault) {
      log.error({"USB/IP client fault", address},
                "dropped the USB/IP client " + address + " after a fault: " + fault.what());
      boost::system::error_code ignored;
      socket.close(ignored);
    }
  }

  // Declared before the deadline, which is constructed from this socket's executor.
  tcp::socket socket;
  asio::steady_timer deadline;
  std::string address;
  std::string input;
  std::string output;
  ConnectionGate::Ticket ticket;  // requested once the request is read
  Logger& log;
};

UsbipServer::UsbipServer(Parts parts) : parts_(std::move(parts)) {}

void UsbipServer::open(const std::string& address, unsigned short port) {
  listener_ = parts_.listeners.listen(
      address, port, [this](tcp::socket peer, ConnectionGate::Ticket ticket) {
        accepted(std::move(peer), std::move(ticket));
      });
}

// Stops accepting only; connections already accepted are held by their own handlers, not by the
// server.
void UsbipServer::close() { listener_.reset(); }

void UsbipServer::closeAfter(const std::shared_ptr<Connection>& connection,
                            std::chrono::steady_clock::duration limit) {
  // Setting a new expiry cancels the earlier wait, whose handler then gets an error and leaves the
  // socket open. So a second call moves the limit.
  connection->deadline.expires_after(limit);
  connection->deadline.async_wait([connection](const boost::system::error_code& error) {
    boost::system::error_code ignored;
    if (!error) connection->socket.close(ignored);
  });
}

void UsbipServer::accepted(tcp::socket peer, ConnectionGate::Ticket ticket) {
  const std::string address = peerAddress(peer);
  auto connection = std::make_shared<Connection>(std::move(peer), address, std::move(ticket),
                                                 parts_.logger);
  // The connection owns this ticket, so a strong pointer kept in its callback would be a cycle and
  // the connection would never be freed.
  connection->ticket.dropWith([weak = std::weak_ptr<Connection>(connection)] {
    boost::system::error_code ignored;
    if (auto dropped = weak.lock()) dropped->socket.close(ignored);
  });
  closeAfter(connection, peer::kHelloDeadline);
  connection->read(usbip::kHeaderSize, [this, connection](const auto& error) {
    if (!error) requested(connection);
  });
}

void UsbipServer::requested(std::shared_ptr<Connection> connection) {
  UsbipHeader header;
  try {
    header = decodeHeader(connection->input);
    // Any code but the list's is checked as an import: 0x8003 passes, while 0x1234 throws and ends
    // the connection without a reply.
    if (header.code == usbip::kRequestDevlist) {
      expectHeader(connection->input, usbip::kRequestDevlist);
    } else {
      expectHeader(connection->input, usbip::kRequestImport);
    }
  } catch (const UsbipError& error) {
    // The pending wait also holds the connection; without this the socket would stay open until
    // the deadline.
    connection->deadline.cancel();
    parts_.logger.info({"USB/IP client failed", connection->address},
                       "USB/IP client " + connection->address + ": " + error.what());
    return;  // the socket closes as the connection goes
  }
  if (header.code == usbip::kRequestDevlist) {
    connection->deadline.cancel();
    connection->ticket.requested();
    return list(connection);
  }
  // Counted from the header's arrival, which took at most kHelloDeadline, so the whole request
  // gets no more than 10 s from accept.
  closeAfter(connection, kRequestDeadline - peer::kHelloDeadline);
  connection->read(usbip::kBusidSize, [this, connection](const auto& error) {
    connection->deadline.cancel();
    if (error) return;
    connection->ticket.requested();
    std::string busid;
    try {
      busid = decodeBusid(connection->input);
    } catch (const UsbipError& bad) {
      return refuseImport(connection, bad.what());
    }
    import(connection, busid);
  });
}

std::optional<brannic::Device> UsbipServer::offered(const std::string& busid) const {
  std::optional<brannic::Device> device = parts_.shares.find(busid);
  if (!device || !openToUsbip(*device)) return std::nullopt;
  return device;
}

void UsbipServer::list(std::shared_ptr<Connection> connection) {
  std::vector<UsbipDevice> listed;
  for (const brannic::Device& share : parts_.shares.shares()) {
    if (!offered(share.kernel_devname())) continue;
    // A share that cannot be read now is left out, so the reply's count covers only devices it
    // describes.
    if (std::optional<UsbipDevice> device = parts_.devices.read(share.kernel_devname())) {
      listed.push_back(*device);
    }
  }
  parts_.logger.info(
      {"USB/IP devices listed", connection->address},
      "listed " + std::to_string(listed.size()) + " USB/IP devices for " + connection->address);
  connection->send(encodeDevlistReply(listed), [connection](const auto&) {});
}

void UsbipServer::refuseImport(std::shared_ptr<Connection> connection, const std::string& why) {
  parts_.logger.notice({"USB/IP import refused", connection->address},
                       "refused a USB/IP import by " + connection->address + ": " + why);
  connection->send(encodeImportReply(std::nullopt), [connection](const auto&) {});
}

void UsbipServer::import(std::shared_ptr<Connection> connection, const std::string& busid) {
  if (!offered(busid)) {
    // Shares with a password or encryption are not there for USB/IP at all.
    return refuseImport(connection, busid + " is not shared for USB/IP");
  }
  // Read before the claim, so that a failure here leaves nothing to undo.
  std::optional<UsbipDevice> device = parts_.devices.read(busid);
  if (!device) return refuseImport(connection, busid + " cannot be described");
  std::uint64_t id = 0;
  try {
    id = parts_.sharing.claim(busid, connection->address);
  } catch (const std::runtime_error& refusal) {  // ShareError, KernelError
    return refuseImport(connection, refusal.what());
  }
  // The socket is handed on only after the whole reply is sent, as URB traffic follows it on the
  // same connection. release() gives up the descriptor, so the connection's end does not close it.
  connection->send(encodeImportReply(device), [this, connection, busid, id](const auto& error) {
    if (error) return parts_.sharing.abandon(busid, id, "the USB/IP client has gone");
    parts_.sharing.carry(busid, id, connection->socket.release());
  });
}

}  // namespace lumaportd
