/*
 * Keeps three tables by kernel device name: active shares, saved ones that wait for their device
 * or port, and the keys of unplugged ones. share(), restoreAll() and retry() all pass through
 * prepare(), which checks the request and builds a fresh device, and install(), which opens the
 * listener and writes the active table. A new password is hashed by a worker job, whose result
 * comes back to stored() and is matched to its share by ticket. Functions that can refuse do so by
 * throwing ShareError, and the entry that waits is erased only after install() has succeeded.
 */
#include "sharing/share_manager.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "peer/secret.h"
#include "sharing/password_hash.h"

namespace lumaportd {

namespace {

std::string portText(const std::string& devname, unsigned short port) {
  return "cannot share " + devname + " on TCP port " + std::to_string(port) + ": ";
}

}  // namespace

ShareError portHeldError(const std::string& devname, unsigned short port,
                         const std::string& holder) {
  return ShareError(portText(devname, port) + "it is used by the share of " + holder);
}

bool openToUsbip(const brannic::Device& share) {
  return !share.authorization() && !share.encryption() && share.reverse_host().empty();
}

ShareManager::ShareManager(DeviceSource& source, ListenerFactory& listeners,
                           WorkerPool& workers, Hashed hashed)
    : source_(source), listeners_(listeners), workers_(workers), hashed_(std::move(hashed)) {}

brannic::Device ShareManager::share(const brannic::Device& request) {
  brannic::Device device = prepare(request);
  const std::string devname = device.kernel_devname();
  Access access;  // the keys are kept with the password, and only then
  Hashing hashing;
  // Without authorization the access and the ticket stay empty, so install() drops the hash and
  // keys the share had, and the result of a job still under way no longer matches.
  if (device.authorization()) {
    auto active = shares_.find(devname);
    auto waiting = waiting_.find(devname);
    if (request.hasPassword()) {
      // Only the job is known here: `access` stays empty, so until stored() runs the share has
      // neither hash nor keys, and the old password stops working at once.
      hashing = startHashing(devname, request.password(), previousAccess(devname));
    } else if (active != shares_.end()) {
      access = {active->second.passwordHash, active->second.allowedKeys};
      // A job already under way goes on for the updated share: with its ticket and token carried
      // over, stored() still accepts the result.
      hashing = {active->second.hashTicket, active->second.hashWanted};
    } else if (waiting != waiting_.end()) {
      access = {waiting->second.passwordHash, waiting->second.allowedKeys};
    }
  }
  // A ticket whose share could not be installed is never matched: its
  // result is dropped when it comes.
  device = install(device, std::move(access), std::move(hashing));
  waiting_.erase(devname);
  unplugged_.erase(devname);
  return device;
}

// Looks in the active, waiting and unplugged tables in that order and returns an empty Access when
// none knows the device.
ShareManager::Access ShareManager::previousAccess(const std::string& devname) const {
  auto active = shares_.find(devname);
  if (active != shares_.end()) return {active->second.passwordHash, active->second.allowedKeys};
  auto waiting = waiting_.find(devname);
  if (waiting != waiting_.end()) {
    return {waiting->second.passwordHash, waiting->second.allowedKeys};
  }
  auto unplugged = unplugged_.find(devname);
  return unplugged != unplugged_.end() ? unplugged->second : Access{};
}

// The share is to hold the returned token and the job only watches it, so dropping or replacing
// the token tells a job that has not begun to skip the hashing. The ticket does the other half: it
// lets stored() recognise a result that came too late.
ShareManager::Hashing ShareManager::startHashing(const std::string& devname,
                                                 const std::string& password,
                                                 Access previous) {
  const unsigned ticket = ++lastTicket_;
  auto wanted = std::make_shared<const int>(0);
  std::string copy = password;
  bool queued = workers_.submit([this, devname, ticket, secret = keepSecret(copy),
                                 previous = std::move(previous),
                                 stillWanted = std::weak_ptr<const void>(wanted)]() mutable {
    Access access;
    std::string error;
    try {
      if (!stillWanted.expired()) {
        // Comparing with the previous password costs a second slow hash, so it is done only when
        // there are keys to keep.
        access.passwordHash = hashPassword(*secret);
        // The same password given again is no change: its clients stay known.
        if (!previous.allowedKeys.empty() && verifyPassword(previous.passwordHash, *secret)) {
          access.allowedKeys = std::move(previous.allowedKeys);
        }
      }
    } catch (const std::runtime_error& failure) {
      // Carried back as text, since the failure has to end the share in stored() and not on the
      // worker.
      error = failure.what();
    }
    secret.reset();
    return [this, devname, ticket, access, error] { stored(devname, ticket, access, error); };
  });
  if (!queued) {
    // Thrown before install() is reached, so a share that exists already keeps its old options and
    // password.
    throw ShareError("cannot share " + devname +
                     ": too many passwords are being hashed, try again in a moment");
  }
  return {ticket, std::move(wanted)};
}

void ShareManager::stored(const std::string& devname, unsigned ticket, const Access& access,
                          const std::string& error) {
  auto found = shares_.find(devname);
  // Drops results nobody awaits. With two passwords given in a row, tickets 1 and 2, the share
  // holds 2 when the result of 1 arrives, so that one is ignored.
  if (found == shares_.end() || found->second.hashTicket != ticket) return;
  Share& share = found->second;
  share.hashTicket = 0;
  share.hashWanted.reset();
  if (!error.empty()) {
    // Copied because the erase below destroys the share, while `hashed_` still needs its device.
    brannic::Device device = share.device;
    tellEnded(devname);
    shares_.erase(found);
    hashed_(device, "cannot share " + devname + ": " + error);
    return;
  }
  // Hash and keys are in place before the observer hears of it, so that it can ask passwordHash()
  // from within the call.
  share.passwordHash = access.passwordHash;
  share.allowedKeys = access.allowedKeys;
  if (observer_) observer_->passwordStored(devname);
  hashed_(share.device, "");
}

bool ShareManager::hashing(const std::string& devname) const {
  auto found = shares_.find(devname);
  return found != shares_.end() && found->second.hashTicket != 0;
}

std::optional<brannic::Device> ShareManager::find(const std::string& devname) const {
  auto found = shares_.find(devname);
  if (found == shares_.end()) return std::nullopt;
  return found->second.device;
}

brannic::Device ShareManager::setClient(const std::string& devname, const std::string& client) {
  // The share must be active: at() throws std::out_of_range otherwise, not ShareError.
  brannic::Device& device = shares_.at(devname).device;
  device.setSharedWith(client);
  return device;
}

std::string ShareManager::passwordHash(const std::string& devname) const {
  auto found = shares_.find(devname);
  return found == shares_.end() ? "" : found->second.passwordHash;
}

bool ShareManager::keyAllowed(const std::string& devname, const PublicKey& key) const {
  auto found = shares_.find(devname);
  if (found == shares_.end()) return false;
  const std::vector<PublicKey>& keys = found->second.allowedKeys;
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool ShareManager::allowKey(const std::string& devname, const PublicKey& key,
                            const std::string& provenHash) {
  auto found = shares_.find(devname);
  // The password may have changed while the client's was being checked, so the proven hash must
  // still be the stored one. An empty one is refused, as it would equal the hash of a share that
  // has none.
  if (found == shares_.end() || found->second.passwordHash != provenHash || provenHash.empty() ||
      keyAllowed(devname, key)) {
    return false;
  }
  std::vector<PublicKey>& keys = found->second.allowedKeys;
  // The front is the key unused for longest. With 64 keys stored, the front one goes, leaving 63,
  // and the new key makes 64 again.
  if (keys.size() >= kMaxAllowedKeys) keys.erase(keys.begin());
  keys.push_back(key);
  return true;
}

bool ShareManager::usedKey(const std::string& devname, const PublicKey& key) {
  auto found = shares_.find(devname);
  if (found == shares_.end()) return false;
  std::vector<PublicKey>& keys = found->second.allowedKeys;
  auto used = std::find(keys.begin(), keys.end(), key);
  // A key already at the end is the most recent one, so nothing changes and nothing needs saving.
  if (used == keys.end() || used + 1 == keys.end()) return false;
  // Moves the key to the end and keeps the order of the others: using A in A, B, C gives B, C, A.
  std::rotate(used, used + 1, keys.end());
  return true;
}

void ShareManager::tellEnded(const std::string& devname) {
  if (observer_) observer_->ended(devname);
}

bool ShareManager::hashing() const {
  for (const auto& entry : shares_) {
    if (entry.second.hashTicket != 0) return true;
  }
  return false;
}

brannic::Device ShareManager::prepare(const brannic::Device& request) {
  if (!request || request.isRemote()) {
    throw ShareError("cannot share " + request.asString(false) + ": not a local port");
  }
  const std::string devname = request.kernel_devname();
  std::optional<LocalDevice> local = source_.find(devname);
  if (!local) throw ShareError("cannot share " + devname + ": no such USB device");
  if (local->isHub()) throw ShareError("cannot share " + devname + ": it is a hub");

  // A fresh copy, so that the caller's handle and the share never alias.
  brannic::Device device(request.reverse_host(), request.port(), devname);
  device.update(request, true);
  // Blanked after update(), so that no password stays in the stored device; share() takes it from
  // the request itself.
  device.setPassword("");
  device.setAuthorization(request.authorization());
  device.setDeviceName(local->displayName());
  // Clients are not taken from the request; install() puts back the one an active share already
  // has.
  device.setSharedWith("");
  return device;
}

brannic::Device ShareManager::install(brannic::Device device, Access access, Hashing hashing) {
  const std::string devname = device.kernel_devname();
  auto existing = shares_.find(devname);
  if (existing != shares_.end()) {
    Share& share = existing->second;
    device.setSharedWith(share.device.sharedWith());
    // The listener is left alone when neither port nor reverse host changed, so changing other
    // options does not close the port.
    if (share.device.port() != device.port() ||
        share.device.reverse_host() != device.reverse_host()) {
      share.listener.reset();  // its port may be the one wanted now
      share.listener = listenFor(device);
    }
    // Replaced only after listenFor(), which can throw.
    share.device = device;
    share.passwordHash = std::move(access.passwordHash);
    share.allowedKeys = std::move(access.allowedKeys);
    // Overwriting the ticket and token also gives up an earlier job, unless share() passed the
    // same ones in again.
    share.hashTicket = hashing.ticket;
    share.hashWanted = std::move(hashing.wanted);
    if (observer_) observer_->installed(device);
    return device;
  }
  // The listener is opened while the share is being built, so a port that cannot be had throws
  // before anything enters the table.
  Share share{device, std::move(access.passwordHash), std::move(access.allowedKeys),
              listenFor(device), hashing.ticket, std::move(hashing.wanted)};
  shares_.emplace(devname, std::move(share));
  if (observer_) observer_->installed(device);
  return device;
}

std::unique_ptr<PortListener> ShareManager::listenFor(const brannic::Device& device) {
  const std::string devname = device.kernel_devname();
  const unsigned short port = device.port();
  if (!device.reverse_host().empty()) return nullptr;
  // Looked up before trying to bind, so that the refusal can name the share that holds the port.
  // Reverse shares are passed over because they do not listen on theirs.
  for (const auto& [name, share] : shares_) {
    if (name != devname && share.device.port() == port && share.device.reverse_host().empty()) {
      throw portHeldError(devname, port, name);
    }
  }
  try {
    return listeners_.listen("", port, [this, devname](boost::asio::ip::tcp::socket peer,
                                                        ConnectionGate::Ticket ticket) {
      // Checked for each connection as it comes: with no observer, or with the share gone, the
      // socket is destroyed with this callback, which closes the connection.
      if (observer_ && shares_.count(devname) != 0) {
        observer_->connected(devname, std::move(peer), std::move(ticket));
      }
    });
  } catch (const std::system_error& error) {
    // Given a type of its own so that callers can tell a taken port from other failures.
    if (error.code() == std::errc::address_in_use) {
      throw PortInUseError(portText(devname, port) + error.code().message());
    }
    throw ShareError(portText(devname, port) + error.code().message());
  }
}

brannic::Device ShareManager::unplugged(const std::string& devname) {
  // Read first, because unshare() erases the tables it comes from.
  Access access = previousAccess(devname);
  brannic::Device device = unshare(devname);
  // The hash is kept along with the keys, since startHashing() needs it to tell whether a later
  // password is the same one.
  if (!access.allowedKeys.empty()) unplugged_[devname] = std::move(access);
  return device;
}

brannic::Device ShareManager::unshare(const std::string& devname) {
  // Ending a share also forgets keys kept from an earlier unplugging; unplugged() stores its entry
  // after this call, so that one survives.
  unplugged_.erase(devname);
  auto active = shares_.find(devname);
  auto waiting = waiting_.find(devname);
  if (active != shares_.end()) {
    brannic::Device device = active->second.device;
    tellEnded(devname);
    shares_.erase(active);
    if (waiting != waiting_.end()) waiting_.erase(waiting);
    return device;
  }
  if (waiting != waiting_.end()) {
    brannic::Device device = waiting->second.device;
    waiting_.erase(waiting);
    return device;
  }
  throw ShareError("cannot unshare " + devname + ": it is not shared");
}

std::vector<brannic::Device> ShareManager::unshareAll() {
  std::vector<brannic::Device> devices = shares();
  // All are announced while the table is still whole, and the table is cleared afterwards.
  for (const auto& entry : shares_) tellEnded(entry.first);
  shares_.clear();
  waiting_.clear();
  return devices;
}

ShareManager::Restored ShareManager::restoreAll(
    const std::vector<SavedShare>& saved, const std::function<bool(const std::string&)>& keep) {
  Restored restored;
  std::set<std::string, NaturalLess> kept;
  for (const SavedShare& share : saved) kept.insert(share.device.kernel_devname());
  // Shares that are to end go first, so that their ports are free for the saved ones installed
  // below.
  for (auto it = shares_.begin(); it != shares_.end();) {
    if (kept.count(it->first) != 0 || keep(it->first)) {
      ++it;
      continue;
    }
    restored.ended.push_back(it->second.device);
    tellEnded(it->first);
    it = shares_.erase(it);
  }
  waiting_.clear();
  for (const SavedShare& share : saved) {
    const std::string devname = share.device.kernel_devname();
    try {
      // The saved hash is installed as it is, with no job: ticket 0 means no result is awaited.
      restored.active.push_back(
          install(prepare(share.device), {share.passwordHash, share.allowedKeys}, {}));
    } catch (const ShareError& error) {
      // An active share stays as it was; only one that is not active waits.
      if (shares_.count(devname) == 0) waiting_[devname] = share;
      restored.waiting.emplace_back(devname, error.what());
    }
  }
  return restored;
}

std::optional<brannic::Device> ShareManager::retry(const std::string& devname) {
  auto found = waiting_.find(devname);
  if (found == waiting_.end()) return std::nullopt;
  const SavedShare share = found->second;
  brannic::Device device =
      install(prepare(share.device), {share.passwordHash, share.allowedKeys}, {});
  // Reached only when install() did not throw; otherwise the entry stays for the next retry.
  waiting_.erase(devname);
  return device;
}

std::vector<brannic::Device> ShareManager::shares() const {
  std::vector<brannic::Device> devices;
  devices.reserve(shares_.size());
  for (const auto& entry : shares_) devices.push_back(entry.second.device);
  return devices;
}

bool ShareManager::namesOtherShare(const std::string& devname, const std::string& busid,
                                   unsigned short tcpPort) const {
  // The share of `devname` must be active, as the result of find() is used unchecked.
  const unsigned short port = find(devname)->port();
  bool otherShare = busid != devname;
  for (const auto& entry : shares_) {
    const brannic::Device& share = entry.second.device;
    // A port differing from the share's own is not enough. If the share is on 4000 and the client
    // names 5000, that counts as another share only when one here listens on 5000; otherwise it is
    // taken for a forwarded port.
    otherShare |= tcpPort != port && share.port() == tcpPort && share.reverse_host().empty();
  }
  return otherShare;
}

std::vector<SavedShare> ShareManager::saved() const {
  // Starts from the waiting shares, so that an active one of the same name replaces its waiting
  // entry and each name is saved once.
  std::map<std::string, SavedShare, NaturalLess> all = waiting_;
  for (const auto& [name, share] : shares_) {
    all[name] = SavedShare{share.device, share.passwordHash, share.allowedKeys};
  }
  std::vector<SavedShare> result;
  result.reserve(all.size());
  for (const auto& entry : all) result.push_back(entry.second);
  return result;
}

bool ShareManager::checkPassword(const std::string& devname,
                                 const std::string& password) const {
  auto found = shares_.find(devname);
  if (found == shares_.end()) return false;
  const Share& share = found->second;
  // A share without authorization accepts whatever password is given, and no hashing is done for
  // it.
  return !share.device.authorization() || verifyPassword(share.passwordHash, password);
}

}  // namespace lumaportd
