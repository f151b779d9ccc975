// The local ports this machine shares, one share per kernel device name, each
// holding its TCP port through a listener. A password is kept only as its
// hash, made on a worker so that the loop never waits for it. Refusals throw
// ShareError with the text the front-ends show.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "devices/device_source.h"
#include "devices/natural_order.h"
#include "peer/public_key.h"
#include "peer/port_listener.h"
#include "state/daemon_state.h"
#include "tandrel/device.h"
#include "work/worker_pool.h"

namespace lumaportd {

struct ShareError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The share's TCP port is in use by another program.
struct PortInUseError : ShareError {
  using ShareError::ShareError;
};

// The refusal of a share of `devname` on `port`, which the share of `holder` listens on.
ShareError portHeldError(const std::string& devname, unsigned short port,
                         const std::string& holder);

// What a share's life means to the rest of the daemon: connections to its
// TCP port, reverse shares to dial out for, and shares that end.
class ShareObserver {
 public:
  virtual ~ShareObserver() = default;
  // A connection accepted on the TCP port of the share of `devname`, with
  // the ticket that holds its place.
  virtual void connected(const std::string& devname, boost::asio::ip::tcp::socket peer,
                         ConnectionGate::Ticket ticket) = 0;
  // The share of `device` was made or its options changed.
  virtual void installed(const brannic::Device& device) = 0;
  // The share of `devname` ended (before the front-ends are told).
  virtual void ended(const std::string& devname) = 0;
  // The hash of the password given to share() for `devname` is stored now.
  virtual void passwordStored(const std::string& devname) = 0;
};

// Whether clients of the other protocol (USB/IP) may have the share of
// `share`: it asks no password nor encryption, and does not dial out.
bool openToUsbip(const brannic::Device& share);

class ShareManager {
 public:
  // What restoreAll did: shares that ended, shares that are active now, and
  // saved shares that wait for their device or port, with the reason.
  struct Restored {
    std::vector<brannic::Device> ended;
    std::vector<brannic::Device> active;
    std::vector<std::pair<std::string, std::string>> waiting;
  };

  // Called on the loop when the password given to share() is hashed (`error`
  // empty) or could not be (`error` says why, and the share has ended).
  using Hashed = std::function<void(const brannic::Device& device, const std::string& error)>;

  ShareManager(DeviceSource& source, ListenerFactory& listeners, WorkerPool& workers,
               Hashed hashed);

  // Tells `observer` of the shares' lives from now on; it must outlive this.
  void setObserver(ShareObserver* observer) { observer_ = observer; }

  // Shares the local port `request` names, or updates the options of its
  // share. The stored device carries the product name as devicename and no
  // password. A password is hashed on a worker and stored when `hashed` is
  // called; when the request asks for authorization without a password, the
  // hash stored before (or being made) is kept. Returns the stored device.
  brannic::Device share(const brannic::Device& request);
  // Ends the share of `devname`, active or waiting, and forgets its allowed
  // keys; returns its device.
  brannic::Device unshare(const std::string& devname);
  // Ends the share of `devname`, whose device was unplugged, as unshare()
  // does; but a share of that device with the same password later allows
  // the same keys again.
  brannic::Device unplugged(const std::string& devname);
  // Ends every share, waiting ones included; returns the active ones in order.
  std::vector<brannic::Device> unshareAll();
  // The active share of `devname`.
  std::optional<brannic::Device> find(const std::string& devname) const;
  // The device plugged in as `devname`, as the device source reads it now.
  std::optional<LocalDevice> plugged(const std::string& devname) const {
    return source_.find(devname);
  }
  // Records the client that holds the share of `devname` ("" for none);
  // returns the share's device, which names it as sharedWith.
  brannic::Device setClient(const std::string& devname, const std::string& client);
  // The stored hash of the share's password; "" when it has none or it is
  // still being made (see hashing()).
  std::string passwordHash(const std::string& devname) const;
  // Whether the client whose host key is `key` may attach to the share of
  // `devname` without its password.
  bool keyAllowed(const std::string& devname, const PublicKey& key) const;
  // Remembers `key` for the share of `devname`, whose client has just proven
  // the password of hash `provenHash`; nothing when the password is another
  // by now. Beyond kMaxAllowedKeys the least recently used key is
  // forgotten (see usedKey()), so that fresh keys made by whoever knows the
  // password push out only each other and no client in use. Returns
  // whether the keys changed. The keys go when the password changes: a
  // password given to share() that is the one before keeps them once it is
  // hashed (see hashing()).
  bool allowKey(const std::string& devname, const PublicKey& key, const std::string& provenHash);

  // A client of the share of `devname` has just attached by `key`: it is
  // the most recently used of its keys now. Returns whether their order
  // changed (it is saved with them).
  bool usedKey(const std::string& devname, const PublicKey& key);

  static constexpr std::size_t kMaxAllowedKeys = 64;

  // Makes `saved` the shares: active ones missing from it end, unless
  // `keep` holds for their kernel name, the others are shared again where
  // their device is present and their port free, and the rest wait (kept in
  // saved(), tried again by retry()).
  Restored restoreAll(const std::vector<SavedShare>& saved,
                      const std::function<bool(const std::string&)>& keep);
  // Tries the waiting share of `devname` again: its device when it is shared
  // now, nothing when no share waits. Throws ShareError when it still waits.
  std::optional<brannic::Device> retry(const std::string& devname);

  // The active shares in natural order of their kernel names.
  std::vector<brannic::Device> shares() const;
  // Whether an attach that reached the share of `devname` and names the
  // share of `busid` on `tcpPort` meant another share. A forwarded port may
  // name a port of its own; a port of another share here means the
  // connection reached the wrong one.
  bool namesOtherShare(const std::string& devname, const std::string& busid,
                       unsigned short tcpPort) const;
  // Every share to keep across a restart: active and waiting. Only complete
  // while no password is being hashed.
  std::vector<SavedShare> saved() const;
  // Whether a password given to share() is still being hashed.
  bool hashing() const;
  bool hashing(const std::string& devname) const;
  // Whether `password` opens the share of `devname`. Slow: hashes.
  bool checkPassword(const std::string& devname, const std::string& password) const;

 private:
  struct Share {
    brannic::Device device;
    std::string passwordHash;
    std::vector<PublicKey> allowedKeys;  // least recently used first
    std::unique_ptr<PortListener> listener;
    unsigned hashTicket = 0;  // the hashing job whose result is awaited; 0: none
    // Lives as long as the share wants that result: a job whose share has
    // gone or changed its password skips the work.
    std::shared_ptr<const void> hashWanted;
  };

  // A password as a hash, and the keys its clients proved.
  struct Access {
    std::string passwordHash;
    std::vector<PublicKey> allowedKeys;
  };

  // The fresh device to store for `request`, checked against the devices present.
  brannic::Device prepare(const brannic::Device& request);
  // What the share of `devname` had before: active, waiting or unplugged.
  Access previousAccess(const std::string& devname) const;
  struct Hashing {
    unsigned ticket = 0;
    std::shared_ptr<const void> wanted;
  };

  brannic::Device install(brannic::Device device, Access access, Hashing hashing);
  // Queues hashing `password` for the share of `devname`; when it is the
  // password of `previous`, its keys are kept.
  Hashing startHashing(const std::string& devname, const std::string& password,
                       Access previous);
  void stored(const std::string& devname, unsigned ticket, const Access& access,
              const std::string& error);
  // The listener of a share that waits for its clients; nothing for a
  // reverse share, which dials out.
  std::unique_ptr<PortListener> listenFor(const brannic::Device& device);
  void tellEnded(const std::string& devname);

  DeviceSource& source_;
  ListenerFactory& listeners_;
  WorkerPool& workers_;
  Hashed hashed_;
  ShareObserver* observer_ = nullptr;
  unsigned lastTicket_ = 0;
  std::map<std::string, Share, NaturalLess> shares_;
  std::map<std::string, SavedShare, NaturalLess> waiting_;
  // Shares that ended with their device unplugged and had keys, until their
  // device is shared again.
  std::map<std::string, Access, NaturalLess> unplugged_;
};

}  // namespace lumaportd
